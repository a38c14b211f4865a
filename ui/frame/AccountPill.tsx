// An account pill of the top bar: the account's balance, "on" while it is the active
// account, dimmed with a tooltip while the connection is not live, and a 700 ms pulse
// whenever its shown balance changes from one known value to another.

import { useEffect, useRef, useState } from "preact/hooks";
import { balanceText } from "./display";

export const PULSE_MS = 700;
export const STALE_TITLE = "Not live - showing the last known balance";

export interface AccountPillProps {
  kind: "real" | "demo";
  loginid: string;
  balance: unknown;
  on: boolean;
  stale: boolean;
  onSwitch: (loginid: string) => void;
}

export function AccountPill({ kind, loginid, balance, on, stale, onSwitch }: AccountPillProps) {
  const shown = balanceText(balance);
  const [pulsing, setPulsing] = useState(false);
  // The last known text of this account; another account starts afresh.
  const last = useRef<{ loginid: string; text: string | null }>({ loginid, text: shown });

  useEffect(() => {
    const before = last.current;
    last.current = { loginid, text: shown };
    if (before.loginid !== loginid || before.text === null || shown === null || before.text === shown) return;
    setPulsing(true);
  }, [loginid, shown]);

  useEffect(() => {
    if (!pulsing) return;
    const timer = setTimeout(() => setPulsing(false), PULSE_MS);
    return () => clearTimeout(timer);
  }, [pulsing, shown]);

  const word = kind === "real" ? "Real" : "Demo";
  const classes = ["pill", "account-pill", on && "on", stale && "stale", pulsing && "pulse"].filter(Boolean).join(" ");
  return (
    <button
      type="button"
      class={classes}
      aria-pressed={on}
      aria-label={`${word} account ${shown ?? "Loading balance"}`}
      title={stale ? STALE_TITLE : undefined}
      // The active account's pill does nothing: switching to it would only restart its stream.
      onClick={() => on || onSwitch(loginid)}
    >
      <span class="account-pill__kind">{word} · </span>
      {shown !== null ? (
        <span class="num">{shown}</span>
      ) : (
        <span class="shimmer account-pill__loading" role="img" aria-label="Loading balance" />
      )}
    </button>
  );
}
