// Create an account: names, e-mail, the detected country (shown only), a new password
// with its rules and its confirmation.

import { useEffect, useState } from "preact/hooks";
import { detectCountry } from "../../bridge/account";
import { register } from "../../bridge/serviceSession";
import { ErrorLine, LinkButton, errorText, onEnter, useBusy, useFocusOnOpen } from "./cardKit";
import { PasswordField } from "./PasswordField";
import { MismatchNote, PasswordRules, meetsAllRules } from "./PasswordRules";

export function RegisterForm({ onSignIn }: { onSignIn: () => void }) {
  const [first, setFirst] = useState("");
  const [last, setLast] = useState("");
  const [email, setEmail] = useState("");
  const [country, setCountry] = useState("");
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState<string | null>(null);
  const { busy, run } = useBusy();
  const firstRef = useFocusOnOpen<HTMLInputElement>();

  useEffect(() => {
    // Shown only, never sent; a failure leaves the field empty.
    detectCountry()
      .then((found) => setCountry(found.code ? (found.name ?? "") : ""))
      .catch(() => undefined);
  }, []);

  const ready =
    first.trim() !== "" &&
    last.trim() !== "" &&
    email.trim() !== "" &&
    meetsAllRules(password) &&
    confirmation !== "" &&
    confirmation === password;

  const submit = () => {
    if (!ready) return;
    run(async () => {
      setError(null);
      try {
        await register(email.trim(), first.trim(), last.trim(), password);
      } catch (failure) {
        setError(errorText(failure, "Registration failed"));
      }
    });
  };

  const text = (set: (value: string) => void) => (event: Event) => set((event.currentTarget as HTMLInputElement).value);

  return (
    <div class="login-card__form">
      <div class="field-pair">
        <div class="card-field">
          <label for="register-first">First name</label>
          <input
            id="register-first"
            ref={firstRef}
            autocomplete="given-name"
            placeholder="John"
            value={first}
            onInput={text(setFirst)}
          />
        </div>
        <div class="card-field">
          <label for="register-last">Last name</label>
          <input id="register-last" autocomplete="family-name" placeholder="Doe" value={last} onInput={text(setLast)} />
        </div>
      </div>
      <div class="card-field">
        <label for="register-email">Email</label>
        <input
          id="register-email"
          type="email"
          autocomplete="email"
          spellcheck={false}
          placeholder="you@example.com"
          value={email}
          onInput={text(setEmail)}
        />
      </div>
      <div class="card-field">
        <label for="register-country">Country</label>
        <input id="register-country" disabled placeholder="Detecting from your IP address…" value={country} />
      </div>
      <PasswordField
        id="register-password"
        label="Password"
        placeholder="Create a password"
        value={password}
        onValue={setPassword}
        autocomplete="new-password"
        describedBy="register-rules"
      />
      <PasswordRules id="register-rules" password={password} />
      <PasswordField
        id="register-confirm"
        label="Confirm password"
        placeholder="Re-enter your password"
        value={confirmation}
        onValue={setConfirmation}
        autocomplete="new-password"
        describedBy="register-mismatch"
        onKeyDown={onEnter(submit)}
      />
      <MismatchNote id="register-mismatch" password={password} confirmation={confirmation} />
      <ErrorLine error={error} />
      <button type="button" class="btn accent wide" disabled={!ready || busy} onClick={submit}>
        {busy ? "Creating account…" : "Create account"}
      </button>
      <p class="login-card__hint">
        Already have an account? <LinkButton onClick={onSignIn}>Sign in</LinkButton>
      </p>
    </div>
  );
}
