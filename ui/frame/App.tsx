import { useEffect, useState } from "preact/hooks";
import { getCurrentDeepLink, invoke, onDeepLink, onWindowCloseRequested } from "../bridge/host";
import { type BrokerSessionState, restoreSession } from "../bridge/brokerSession";
import { signInStatus, useServiceSession } from "../bridge/serviceSession";
import { useCoreState } from "../bridge/state";
import { ConnectScreen } from "../screens/connect/ConnectScreen";
import { MarketPrices } from "../screens/market/MarketPrices";

interface AppInfo {
  name: string;
  version: string;
  platform: string;
}

/** The start page: product identity, a live check of the bridge, and arriving deep links. */
export function App() {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [bridgeError, setBridgeError] = useState<string | null>(null);
  const [links, setLinks] = useState<string[]>([]);
  const broker = useCoreState<BrokerSessionState>("brokerSession");
  const session = useServiceSession();
  const signIn = signInStatus(session);
  const userId = session?.user?.id;

  // FIXME: the frame's gate restores the broker connection on entering the main frame; until it
  // exists the start page does so for each signed-in user.
  useEffect(() => {
    if (userId != null) restoreSession().catch(() => undefined);
  }, [userId]);

  useEffect(() => {
    invoke<AppInfo>("core.about")
      .then(setInfo)
      .catch((error: Error) => setBridgeError(error.message || "The bridge did not answer"));
    getCurrentDeepLink()
      .then((current) => current && setLinks((old) => [...old, ...current]))
      .catch(() => undefined);
    // Closing goes through the page (after the core's presence farewell) so that page work can run first.
    void onWindowCloseRequested(() => undefined);
    let stop: (() => void) | undefined;
    let gone = false;
    onDeepLink((urls) => setLinks((old) => [...old, ...urls]))
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      .catch(() => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  return (
    <main class="start">
      <h1 class="brand">Quillon</h1>
      <p class="version" data-testid="version">
        Version {info?.version ?? "0.3.0"}
      </p>
      <p class="bridge" data-testid="bridge-status">
        {bridgeError ? `Bridge unavailable: ${bridgeError}` : info ? `Connected to ${info.name} on ${info.platform}` : "Connecting…"}
      </p>
      {signIn && (
        <p class="bridge" role="status" aria-label="Quillon sign-in" data-testid="service-session">
          {signIn}
        </p>
      )}
      {/* FIXME: the frame places the connect screen once it exists; until then a signed-in user sees it here. */}
      {session?.user && !broker?.auth && <ConnectScreen />}
      {/* Price streams opened before the broker stream is up end at once: open them again once it is. */}
      <MarketPrices key={broker?.wsStatus === "connected" ? "live" : "waiting"} />
      <ul class="links" data-testid="deep-links" aria-label="Deep links received">
        {links.map((url, index) => (
          <li key={index}>{url}</li>
        ))}
      </ul>
    </main>
  );
}
