// Reset a forgotten password in four steps: the e-mail, the mailed code, the new
// password, done. The reset token stays in the core; "Back to sign in" from any step
// forgets it there.

import { useState } from "preact/hooks";
import { forgotPassword, resetPassword, verifyResetCode } from "../../bridge/account";
import { Icon } from "../../frame/Icon";
import { ErrorLine, LinkButton, errorText, onEnter, useBusy, useFocusOnOpen } from "./cardKit";
import { CODE_LENGTH, CodeEntry } from "./CodeEntry";
import { PasswordField } from "./PasswordField";
import { MismatchNote, PasswordRules, meetsAllRules } from "./PasswordRules";

type Step = "email" | "code" | "password" | "done";

export function ResetFlow({ onSignIn }: { onSignIn: () => void }) {
  const [step, setStep] = useState<Step>("email");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);

  const go = (next: Step) => {
    setError(null);
    setStep(next);
  };

  switch (step) {
    case "email":
      return (
        <EmailStep
          email={email}
          setEmail={setEmail}
          error={error}
          setError={setError}
          onSent={() => go("code")}
          onSignIn={onSignIn}
        />
      );
    case "code":
      return (
        <CodeStep
          email={email}
          code={code}
          setCode={setCode}
          error={error}
          setError={setError}
          onVerified={() => go("password")}
          onOtherEmail={() => {
            setCode("");
            go("email");
          }}
        />
      );
    case "password":
      return <PasswordStep error={error} setError={setError} onDone={() => go("done")} onSignIn={onSignIn} />;
    case "done":
      return <DoneStep onSignIn={onSignIn} />;
  }
}

interface ErrorState {
  error: string | null;
  setError: (error: string | null) => void;
}

function EmailStep({
  email,
  setEmail,
  error,
  setError,
  onSent,
  onSignIn,
}: ErrorState & { email: string; setEmail: (email: string) => void; onSent: () => void; onSignIn: () => void }) {
  const { busy, run } = useBusy();
  const emailRef = useFocusOnOpen<HTMLInputElement>();
  const send = () =>
    run(async () => {
      setError(null);
      if (!email.trim()) {
        setError("Enter your email");
        return;
      }
      try {
        await forgotPassword(email.trim());
        onSent();
      } catch (failure) {
        setError(errorText(failure, "Something went wrong"));
      }
    });
  return (
    <div class="login-card__form">
      <p class="login-card__text">Enter your account email and we'll send a 6-digit code to reset your password.</p>
      <div class="card-field">
        <label for="reset-email">Email</label>
        <input
          id="reset-email"
          ref={emailRef}
          type="email"
          autocomplete="email"
          spellcheck={false}
          value={email}
          onInput={(event) => setEmail((event.currentTarget as HTMLInputElement).value)}
          onKeyDown={onEnter(send)}
        />
      </div>
      <ErrorLine error={error} />
      <button type="button" class="btn accent wide" disabled={busy} onClick={send}>
        {busy ? "Sending…" : "Send reset code"}
      </button>
      <p class="login-card__hint">
        <LinkButton onClick={onSignIn}>Back to sign in</LinkButton>
      </p>
    </div>
  );
}

function CodeStep({
  email,
  code,
  setCode,
  error,
  setError,
  onVerified,
  onOtherEmail,
}: ErrorState & {
  email: string;
  code: string;
  setCode: (code: string) => void;
  onVerified: () => void;
  onOtherEmail: () => void;
}) {
  const { busy, run } = useBusy();
  const firstBox = useFocusOnOpen<HTMLInputElement>();
  const verify = () =>
    run(async () => {
      if (code.length !== CODE_LENGTH) return;
      setError(null);
      try {
        await verifyResetCode(email.trim(), code);
        onVerified();
      } catch (failure) {
        setError(errorText(failure, "Invalid or expired code"));
      }
    });
  return (
    <div class="login-card__form">
      <p class="login-card__text login-card__text--centred">
        If an account exists for <strong>{email.trim()}</strong>, a 6-digit code was just sent. It expires in 10
        minutes.
      </p>
      <CodeEntry code={code} onCode={setCode} firstRef={firstBox} />
      <ErrorLine error={error} centred />
      <button
        type="button"
        class="btn accent wide"
        disabled={busy || code.length !== CODE_LENGTH}
        onClick={verify}
      >
        {busy ? "Verifying…" : "Verify code"}
      </button>
      <p class="login-card__hint">
        <LinkButton onClick={onOtherEmail}>Use a different email</LinkButton>
      </p>
    </div>
  );
}

function PasswordStep({ error, setError, onDone, onSignIn }: ErrorState & { onDone: () => void; onSignIn: () => void }) {
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const { busy, run } = useBusy();
  const passwordRef = useFocusOnOpen<HTMLInputElement>();
  const ready = meetsAllRules(password) && confirmation !== "" && confirmation === password;
  const save = () => {
    if (!ready) return;
    run(async () => {
      setError(null);
      try {
        await resetPassword(password);
        onDone();
      } catch (failure) {
        setError(errorText(failure, "Could not reset your password"));
      }
    });
  };
  return (
    <div class="login-card__form">
      <PasswordField
        id="reset-password"
        label="New password"
        value={password}
        onValue={setPassword}
        autocomplete="new-password"
        inputRef={passwordRef}
        describedBy="reset-rules"
      />
      <PasswordRules id="reset-rules" password={password} />
      <PasswordField
        id="reset-confirm"
        label="Confirm new password"
        value={confirmation}
        onValue={setConfirmation}
        autocomplete="new-password"
        describedBy="reset-mismatch"
        onKeyDown={onEnter(save)}
      />
      <MismatchNote id="reset-mismatch" password={password} confirmation={confirmation} />
      <ErrorLine error={error} />
      <button type="button" class="btn accent wide" disabled={!ready || busy} onClick={save}>
        {busy ? "Saving…" : "Set new password"}
      </button>
      {/* An expired or refused reset would otherwise hold the card here. */}
      <p class="login-card__hint">
        <LinkButton onClick={onSignIn}>Back to sign in</LinkButton>
      </p>
    </div>
  );
}

function DoneStep({ onSignIn }: { onSignIn: () => void }) {
  const backRef = useFocusOnOpen<HTMLButtonElement>();
  return (
    <div class="login-card__form">
      <p class="reset-done" role="status">
        <Icon name="circle-check" />
        Your password has been changed. You can now sign in with your new password.
      </p>
      <button type="button" ref={backRef} class="btn accent wide" onClick={onSignIn}>
        Back to sign in
      </button>
    </div>
  );
}
