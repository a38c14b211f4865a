import { useEffect, useRef, useState } from "preact/hooks";
import {
  beginLogin,
  cancelLogin,
  completeLogin,
  type BrokerConnectState,
  type BrokerSessionFlags,
} from "../../bridge/broker";
import { channel, type Channel } from "../../bridge/channel";
import { useCoreState } from "../../bridge/state";
import { BrandMark } from "../../frame/BrandMark";
import { Icon } from "../../frame/Icon";
import "./connect.css";

const EMPTY: BrokerConnectState = {
  state: "start",
  busy: false,
  remaining: 180,
  error: null,
  notice: null,
  redirectExample: "",
};

/** Seconds as mm:ss, both parts two digits. */
export function countdown(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(whole / 60))}:${two(whole % 60)}`;
}

/**
 * The broker connect screen: a signed-in Quillon user connects a Deriv account by
 * signing in at Deriv in the browser, or by pasting the address Deriv redirected to.
 * Its panel is the core's `brokerConnect` state; only the manual section's toggle and
 * the pasted text are the page's own.
 */
export function ConnectScreen({ source = channel() }: { source?: Channel }) {
  const panel = useCoreState<BrokerConnectState>("brokerConnect", source) ?? EMPTY;
  const session = useCoreState<BrokerSessionFlags>("brokerSession", source);
  const [manualOpen, setManualOpen] = useState(false);
  const [pasted, setPasted] = useState("");
  const shownState = useRef(panel.state);

  // Every new wait starts with the manual section closed.
  useEffect(() => {
    if (panel.state === "waiting" && shownState.current !== "waiting") {
      setManualOpen(false);
      setPasted("");
    }
    shownState.current = panel.state;
  }, [panel.state]);

  const expired = session?.derivSessionExpired === true;
  const reconnect = expired || session?.derivReconcilePending === true;
  const ignore = () => undefined;

  const signOut = () => {
    void cancelLogin(source)
      .catch(ignore)
      .then(() => source.call("serviceSession.logout"))
      .catch(ignore);
  };
  const submit = (event: Event) => {
    event.preventDefault();
    if (panel.busy) return;
    void completeLogin(pasted, source).catch(ignore);
  };

  const errorLine = panel.error ? (
    <p class="connect__error" role="alert">
      {panel.error}
    </p>
  ) : null;

  return (
    <div class="connect">
      <section class="card connect__card" aria-labelledby="connect-heading">
        <BrandMark />
        <h1 id="connect-heading" class="screen-title connect__heading">
          {reconnect ? "Reconnect your Deriv account" : "Connect your Deriv account"}
        </h1>
        {expired ? (
          <p class="connect__alert" role="alert">
            Your Deriv session expired - sign in again to keep trading.
          </p>
        ) : null}

        {panel.state === "start" ? (
          <div class="connect__panel">
            <p class="connect__text">
              Sign in with your Deriv account in the browser. Quillon never sees your Deriv password — only the trading
              access it's granted.
            </p>
            {errorLine}
            <button
              type="button"
              class="btn accent"
              disabled={panel.busy}
              onClick={() => void beginLogin(source).catch(ignore)}
            >
              {panel.busy ? "Opening browser…" : "Login with Deriv"}
            </button>
            <p class="connect__hint">
              A browser window will open to log in - Quillon reconnects automatically once you approve access.
            </p>
          </div>
        ) : (
          <div class="connect__panel">
            <div class="shimmer connect__waiting-mark" aria-hidden="true" />
            <p class="connect__waiting">Waiting for Deriv sign-in…</p>
            <p class="connect__text">
              Approve access in the browser window - this finishes automatically. ({countdown(panel.remaining)})
            </p>
            {errorLine}
            <button type="button" class="btn" onClick={() => void cancelLogin(source).catch(ignore)}>
              Cancel
            </button>
            <button
              type="button"
              class="btn ghost connect__toggle"
              aria-expanded={manualOpen}
              aria-controls="connect-manual"
              onClick={() => setManualOpen(!manualOpen)}
            >
              Having trouble? Connect manually
              <Icon name={manualOpen ? "chevron-up" : "chevron-down"} />
            </button>
            {manualOpen ? (
              <form id="connect-manual" class="connect__manual" onSubmit={submit}>
                <p class="connect__text">
                  If Quillon didn't reconnect automatically, copy the URL you were redirected to and paste it here.
                </p>
                <label class="connect__label" for="connect-redirected">
                  Redirected URL
                </label>
                <input
                  id="connect-redirected"
                  class="connect__input"
                  type="text"
                  autocomplete="off"
                  spellcheck={false}
                  placeholder={panel.redirectExample}
                  value={pasted}
                  onInput={(event) => setPasted((event.target as HTMLInputElement).value)}
                />
                <button type="submit" class="btn accent" disabled={panel.busy}>
                  {panel.busy ? "Signing in…" : "Complete sign in"}
                </button>
              </form>
            ) : null}
          </div>
        )}

        <p class={`connect__notice connect__notice--${panel.notice?.kind ?? "none"}`} role="status" aria-live="polite">
          {panel.notice?.msg ?? ""}
        </p>
        <button type="button" class="btn ghost connect__signout" onClick={signOut}>
          <Icon name="logout" />
          Sign out of Quillon
        </button>
      </section>
    </div>
  );
}
