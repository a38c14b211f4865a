// The sign-in card and its three modes: sign in, create an account, reset the
// password. Switching mode replaces the form, so its fields start empty.

import { useState } from "preact/hooks";
import { cancelReset } from "../../bridge/account";
import { CardShell } from "./cardKit";
import { LoginForm } from "./LoginForm";
import { RegisterForm } from "./RegisterForm";
import { ResetFlow } from "./ResetFlow";
import "./signin.css";

type Mode = "login" | "register" | "forgot";

const HEADINGS: Record<Mode, string> = {
  login: "Sign in to Quillon",
  register: "Create your Quillon account",
  forgot: "Reset your password",
};

export function SignInScreen() {
  const [mode, setMode] = useState<Mode>("login");
  const switchTo = (next: Mode) => {
    // Leaving the reset forgets whatever the core holds of it.
    if (mode === "forgot") cancelReset().catch(() => undefined);
    setMode(next);
  };
  return (
    <CardShell heading={HEADINGS[mode]}>
      {mode === "login" ? (
        <LoginForm key="login" onForgot={() => switchTo("forgot")} onRegister={() => switchTo("register")} />
      ) : mode === "register" ? (
        <RegisterForm key="register" onSignIn={() => switchTo("login")} />
      ) : (
        <ResetFlow key="forgot" onSignIn={() => switchTo("login")} />
      )}
    </CardShell>
  );
}
