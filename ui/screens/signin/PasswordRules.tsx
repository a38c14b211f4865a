// The five rules a new password must meet, their checklist under the field, and the
// note under a confirmation that differs.

import { Icon } from "../../frame/Icon";

export interface RuleResult {
  label: string;
  met: boolean;
}

const RULES: { label: string; test: (password: string) => boolean }[] = [
  { label: "At least 8 characters", test: (p) => [...p].length >= 8 },
  { label: "A lowercase letter", test: (p) => /[a-z]/.test(p) },
  { label: "An uppercase letter", test: (p) => /[A-Z]/.test(p) },
  { label: "A number", test: (p) => /[0-9]/.test(p) },
  // Anything but an ASCII letter or digit: a blank and an accented letter count.
  { label: "A special character", test: (p) => /[^a-zA-Z0-9]/.test(p) },
];

/** Each rule, in order, with whether the password meets it. */
export function passwordRules(password: string): RuleResult[] {
  return RULES.map((rule) => ({ label: rule.label, met: rule.test(password) }));
}

export function meetsAllRules(password: string): boolean {
  return RULES.every((rule) => rule.test(password));
}

/** The checklist, updated on every keystroke; each line says whether its rule is met. */
export function PasswordRules({ password, id }: { password: string; id?: string }) {
  return (
    <ul id={id} class="password-rules" aria-label="Password requirements">
      {passwordRules(password).map((rule) => (
        <li key={rule.label} class={rule.met ? "password-rules__met" : "password-rules__unmet"}>
          <Icon name={rule.met ? "circle-check" : "circle"} />
          {rule.label}
          <span class="sr-only">{rule.met ? ": met" : ": not met"}</span>
        </li>
      ))}
    </ul>
  );
}

/** "Passwords don't match" while the confirmation is not empty and differs. */
export function MismatchNote({ password, confirmation, id }: { password: string; confirmation: string; id?: string }) {
  const differs = confirmation !== "" && confirmation !== password;
  return (
    <p id={id} class="password-mismatch" aria-live="polite">
      {differs ? "Passwords don't match" : ""}
    </p>
  );
}
