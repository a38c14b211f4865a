// The Account page: who is signed in to Quillon, the connected Deriv login (or the
// simulated accounts of a demo user) with the balances of its accounts, the legal
// documents, signing out, and three preferences. Its only state is the confirmations
// and the busy flag of the disconnection; every action is a core call.

import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import {
  disconnectDeriv,
  setAdvancedMode,
  setTheme,
  toast,
  type BrokerSessionState,
} from "../../bridge/brokerSession";
import { CallError } from "../../bridge/channel";
import { useServiceSession } from "../../bridge/serviceSession";
import { useCoreState } from "../../bridge/state";
import { setMuted, useSupport } from "../../bridge/support";
import { DocumentViewer } from "../../frame/DocumentViewer";
import { Icon } from "../../frame/Icon";
import { LogoutDialog } from "../../frame/LogoutDialog";
import { MaskedLoginId } from "../../frame/MaskedLoginId";
import { logPageError } from "../../frame/pageErrors";
import { AccountTable } from "./AccountTable";
import "./settings.css";

export const DISCONNECT_QUESTION =
  "Disconnect your Deriv account from Quillon on this computer? You can connect it again at any time.";
export const DISCONNECT_FAILED = "Could not disconnect. Please try again.";

/** Opens a legal document with the button's text as its title. */
export type DocumentKey = "terms" | "privacy";
export type OpenDocument = (key: DocumentKey, title: string) => void;

const initials = (text: string | null | undefined) => (text ?? "").slice(0, 2).toUpperCase();

function Switch({ title, on, onToggle }: { title: string; on: boolean; onToggle: () => void }) {
  return (
    <button type="button" role="switch" aria-checked={on ? "true" : "false"} aria-label={title} class={`switch${on ? " on" : ""}`} onClick={onToggle}>
      <span class="switch__knob" aria-hidden="true" />
    </button>
  );
}

function PreferenceRow({ title, hint, children }: { title: string; hint: string; children: ComponentChildren }) {
  return (
    <div class="pref">
      <div class="pref__text">
        <div class="pref__title">{title}</div>
        <div class="pref__hint">{hint}</div>
      </div>
      {children}
    </div>
  );
}

function Preferences({ broker }: { broker: BrokerSessionState }) {
  const support = useSupport();
  const muted = support?.muted ?? false;
  const dark = broker.theme !== "light";
  const fail = (what: string) => (error: unknown) => logPageError(what, error);
  return (
    <section class="card settings__card" aria-labelledby="prefs-title">
      <h2 id="prefs-title" class="screen-title">
        Preferences
      </h2>
      <PreferenceRow title="Theme" hint="Dark is the Quillon default">
        <button type="button" class="btn" onClick={() => setTheme(dark ? "light" : "dark").catch(fail("theme failed"))}>
          <Icon name={dark ? "sun" : "moon"} />
          {dark ? "Switch to light" : "Switch to dark"}
        </button>
      </PreferenceRow>
      <PreferenceRow title="Sound notifications" hint="Support message send/receive sounds">
        <Switch title="Sound notifications" on={!muted} onToggle={() => setMuted(!muted).catch(fail("sounds failed"))} />
      </PreferenceRow>
      <PreferenceRow title="Advanced trading mode" hint="Show raw stake/multiplier and per-trade TP/SL on the Trade screen">
        <Switch
          title="Advanced trading mode"
          on={broker.advancedMode}
          onToggle={() => setAdvancedMode(!broker.advancedMode).catch(fail("advanced mode failed"))}
        />
      </PreferenceRow>
    </section>
  );
}

function DerivCard({ broker }: { broker: BrokerSessionState }) {
  const [busy, setBusy] = useState(false);
  const active = broker.activeLogin ?? broker.auth?.loginid ?? "";
  const disconnect = async () => {
    if (!window.confirm(DISCONNECT_QUESTION)) return;
    setBusy(true);
    try {
      await disconnectDeriv();
    } catch (error) {
      const message = error instanceof CallError && error.message ? error.message : DISCONNECT_FAILED;
      toast(message, "bad").catch(() => undefined);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="card settings__card" aria-labelledby="deriv-title">
      <h2 id="deriv-title" class="screen-title">
        Deriv account
      </h2>
      <div class="settings__who">
        <span class="settings__avatar" aria-hidden="true">
          {initials(active)}
        </span>
        <MaskedLoginId loginid={active} />
      </div>
      <AccountTable broker={broker} reveal={false} />
      <p class="settings__hint">You connect Deriv once per device. Signing out of Quillon does not disconnect your Deriv link.</p>
      <button type="button" class="btn sell settings__disconnect" disabled={busy} onClick={() => void disconnect()}>
        <Icon name="logout" />
        {busy ? "Disconnecting…" : "Disconnect Deriv"}
      </button>
    </section>
  );
}

function SimulatedCard({ broker }: { broker: BrokerSessionState }) {
  return (
    <section class="card settings__card" aria-labelledby="sim-title">
      <h2 id="sim-title" class="screen-title">
        Simulated trading access
      </h2>
      <p class="settings__hint">
        Simulated trading access - trades on this account are simulated by Quillon and do not involve a live Deriv account.
      </p>
      <AccountTable broker={broker} reveal />
    </section>
  );
}

export function SettingsScreen({ openDocument }: { openDocument?: OpenDocument }) {
  const service = useServiceSession();
  const broker = useCoreState<BrokerSessionState>("brokerSession");
  const [confirming, setConfirming] = useState(false);
  const [shownDoc, setShownDoc] = useState<{ key: DocumentKey; title: string } | null>(null);
  const user = service?.user;
  const open: OpenDocument = openDocument ?? ((key, title) => setShownDoc({ key, title }));
  return (
    <div class="settings" role="region" aria-label="Account">
      <section class="card settings__card" aria-labelledby="quillon-title">
        <h2 id="quillon-title" class="screen-title">
          Quillon account
        </h2>
        <div class="settings__who">
          <span class="settings__avatar" aria-hidden="true">
            {initials(user?.name || user?.email)}
          </span>
          <div class="settings__who-text">
            <div class="settings__name">{user?.name ?? ""}</div>
            <div class="settings__email">{user?.email ?? ""}</div>
          </div>
        </div>
        <div class="settings__actions">
          <button type="button" class="btn" onClick={() => open("terms", "Terms and Conditions")}>
            <Icon name="file-text" />
            Terms and Conditions
          </button>
          <button type="button" class="btn" onClick={() => open("privacy", "Privacy Policy")}>
            <Icon name="shield-lock" />
            Privacy Policy
          </button>
          <button type="button" class="btn" onClick={() => setConfirming(true)}>
            <Icon name="logout" />
            Sign out of Quillon
          </button>
        </div>
      </section>
      {broker && (
        <div class="settings__column">
          {user?.role === "demo" ? <SimulatedCard broker={broker} /> : <DerivCard broker={broker} />}
          <Preferences broker={broker} />
        </div>
      )}
      {confirming && <LogoutDialog onClose={() => setConfirming(false)} />}
      {shownDoc && <DocumentViewer docKey={shownDoc.key} title={shownDoc.title} onClose={() => setShownDoc(null)} />}
    </div>
  );
}
