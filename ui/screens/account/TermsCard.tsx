// The terms the user must accept before the main frame: the document as the service
// keeps it, a box to tick and "Proceed". The core tells the frame once the service has
// recorded the acceptance.

import { useEffect, useState } from "preact/hooks";
import { acceptDocument, getDocument, type ServiceDocument } from "../../bridge/account";
import { CardShell, ErrorLine, errorText, useBusy, useFocusOnOpen } from "../signin/cardKit";
import "./account.css";

export const TERMS_LOAD_FAILED =
  "Could not load the Terms and Conditions. Check your connection and try again.";

export function TermsCard() {
  const [terms, setTerms] = useState<ServiceDocument | null>(null);
  const [ticked, setTicked] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { busy, run } = useBusy();
  const tickRef = useFocusOnOpen<HTMLInputElement>();

  useEffect(() => {
    getDocument("terms")
      .then(setTerms)
      .catch(() => setError(TERMS_LOAD_FAILED));
  }, []);

  const proceed = () => {
    if (!terms || terms.version === null || !ticked) return;
    const version = terms.version;
    run(async () => {
      setError(null);
      try {
        await acceptDocument(version);
      } catch (failure) {
        setError(errorText(failure, "Could not record acceptance - please try again."));
      }
    });
  };

  return (
    <CardShell heading="Terms and Conditions" wide>
      <p class="login-card__text">Please review and accept the Terms and Conditions to continue.</p>
      <ErrorLine error={error} />
      <div class="terms-box" tabIndex={0} role="document" aria-label="Terms and Conditions text">
        {terms ? terms.content : "Loading…"}
      </div>
      <label class="card-check">
        <input
          type="checkbox"
          ref={tickRef}
          checked={ticked}
          onChange={(event) => setTicked(event.currentTarget.checked)}
        />
        I have read and accept the Terms and Conditions.
      </label>
      <button type="button" class="btn accent wide" disabled={!terms || !ticked || busy} onClick={proceed}>
        {busy ? "Saving…" : "Proceed"}
      </button>
    </CardShell>
  );
}
