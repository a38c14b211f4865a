// Shown while the service reports the account suspended: the only way on is to sign out.

import { logout } from "../../bridge/serviceSession";
import { Icon } from "../../frame/Icon";
import { CardShell, useFocusOnOpen } from "../signin/cardKit";

export function SuspendedCard() {
  const signOutRef = useFocusOnOpen<HTMLButtonElement>();
  return (
    <CardShell heading="Account suspended">
      <p class="login-card__text login-card__text--centred">
        Your Quillon account has been suspended. Contact support if you believe this is a mistake.
      </p>
      <button
        type="button"
        ref={signOutRef}
        class="btn wide"
        onClick={() => void logout().catch(() => undefined)}
      >
        <Icon name="logout" />
        Sign out
      </button>
    </CardShell>
  );
}
