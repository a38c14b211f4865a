// What an administrator sees in the desktop app: who is signed in, and a way to view
// the product as one of the users.

import { useState } from "preact/hooks";
import { viewAsUser } from "../../bridge/account";
import { logout, useServiceSession } from "../../bridge/serviceSession";
import { Icon } from "../../frame/Icon";
import { CardShell, ErrorLine, errorText, onEnter, useBusy, useFocusOnOpen } from "../signin/cardKit";
import "./admin.css";

export function AdminCard() {
  const session = useServiceSession();
  const [email, setEmail] = useState("");
  const [error, setError] = useState<string | null>(null);
  const { busy, run } = useBusy();
  const emailRef = useFocusOnOpen<HTMLInputElement>();
  const admin = session?.user;

  const view = () =>
    run(async () => {
      setError(null);
      if (!email.trim()) {
        setError("Enter the user's email");
        return;
      }
      try {
        await viewAsUser(email.trim());
      } catch (failure) {
        setError(errorText(failure, "Could not view the app as that user"));
      }
    });

  return (
    <CardShell heading="Administration">
      <div class="admin-card__who">
        <span class="admin-card__name">{admin?.name ?? ""}</span>
        <span class="admin-card__email">{admin?.email ?? ""}</span>
      </div>
      <p class="login-card__text">The administration console is not part of the desktop app yet.</p>
      <div class="card-field">
        <label for="admin-user-email">User email</label>
        <input
          id="admin-user-email"
          ref={emailRef}
          type="email"
          autocomplete="off"
          spellcheck={false}
          value={email}
          onInput={(event) => setEmail((event.currentTarget as HTMLInputElement).value)}
          onKeyDown={onEnter(view)}
        />
      </div>
      <ErrorLine error={error} />
      <button type="button" class="btn accent wide" disabled={busy} onClick={view}>
        {busy ? "Opening…" : "View as user"}
      </button>
      <button type="button" class="btn ghost wide" onClick={() => void logout().catch(() => undefined)}>
        <Icon name="logout" />
        Sign out
      </button>
    </CardShell>
  );
}
