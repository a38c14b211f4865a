// Shown when the frame could not learn whether the terms are accepted: the reason, a
// way to try again and a way out.

import { channel } from "../../bridge/channel";
import { logout } from "../../bridge/serviceSession";
import { useCoreState } from "../../bridge/state";
import { Icon } from "../../frame/Icon";
import { CardShell, useFocusOnOpen } from "../signin/cardKit";
import { TERMS_LOAD_FAILED } from "./TermsCard";

interface FrameTermsState {
  termsError?: string | null;
}

export function TermsUnavailableCard() {
  const frame = useCoreState<FrameTermsState>("frame");
  const retryRef = useFocusOnOpen<HTMLButtonElement>();
  const ignore = () => undefined;
  return (
    <CardShell heading="Terms and Conditions">
      <p class="card-error login-card__text--centred" role="alert">
        {frame?.termsError || TERMS_LOAD_FAILED}
      </p>
      <button
        type="button"
        ref={retryRef}
        class="btn accent wide"
        onClick={() => void channel().call("frame.retryTerms").catch(ignore)}
      >
        Try again
      </button>
      <button type="button" class="btn ghost wide" onClick={() => void logout().catch(ignore)}>
        <Icon name="logout" />
        Sign out
      </button>
    </CardShell>
  );
}
