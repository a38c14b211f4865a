// The Deriv login id, masked unless the user reveals it. A reveal lasts at most ten
// seconds (each reveal restarts them) and ends at once when the window loses focus,
// the page is hidden or the element goes away. Used by the sidebar and the Account
// screen.

import { useEffect, useState } from "preact/hooks";
import { Icon } from "./Icon";
import { maskLoginId } from "./display";

export const REVEAL_MS = 10_000;

export function MaskedLoginId({ loginid, class: extra }: { loginid: unknown; class?: string }) {
  const full = typeof loginid === "string" ? loginid : "";
  const masked = maskLoginId(full);
  // A new reveal is a new number, so that the timer below starts again.
  const [reveal, setReveal] = useState(0);
  const shown = reveal > 0;

  useEffect(() => {
    if (!shown) return;
    const hide = () => setReveal(0);
    const onVisibility = () => {
      if (document.visibilityState === "hidden") hide();
    };
    const timer = setTimeout(hide, REVEAL_MS);
    window.addEventListener("blur", hide);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("blur", hide);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [reveal]);

  // Another id is not revealed by a reveal of the one before.
  useEffect(() => setReveal(0), [full]);

  const label = shown ? "Hide Deriv account id" : "Show Deriv account id";
  const width = Math.max(masked.length, full.length, 1);
  return (
    <span class={`login-id${extra ? ` ${extra}` : ""}`}>
      <span class="login-id__text num" style={{ minWidth: `${width}ch` }}>
        {shown ? full : masked}
      </span>
      {full && (
        <button
          type="button"
          class="field-icon-btn"
          aria-label={label}
          title={label}
          onClick={() => setReveal((n) => (shown ? 0 : n + 1))}
        >
          <Icon name={shown ? "eye-off" : "eye"} />
        </button>
      )}
    </span>
  );
}
