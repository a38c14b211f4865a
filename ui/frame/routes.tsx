// The one route table: what each gate screen, each view of the main frame and each
// navigation item shows. The frame (App.tsx, MainFrame.tsx) only looks things up here.

import type { ComponentType, JSX } from "preact";
import { useState } from "preact/hooks";
import type { GateScreen, MainView } from "../bridge/frame";
import { useCoreState } from "../bridge/state";
import { RestoringCard } from "../screens/account/RestoringCard";
import { SuspendedCard } from "../screens/account/SuspendedCard";
import { TermsCard } from "../screens/account/TermsCard";
import { TermsUnavailableCard } from "../screens/account/TermsUnavailableCard";
import { AdminCard } from "../screens/admin/AdminCard";
import { ChartsScreen } from "../screens/charts/ChartsScreen";
import { ConnectScreen } from "../screens/connect/ConnectScreen";
import { Broadcasts } from "../screens/dashboard/Broadcasts";
import { MarketPrices } from "../screens/market/MarketPrices";
import { ReviewsScreen } from "../screens/reviews/ReviewsScreen";
import { SignInScreen } from "../screens/signin/SignInScreen";
import { SignalsScreen } from "../screens/signals/SignalsScreen";
import { SupportScreen } from "../screens/support/SupportScreen";
import { TradeScreen } from "../screens/trade/TradeScreen";
import { DocumentViewer } from "./DocumentViewer";
import { EmptyState } from "./EmptyState";
import { useDeepLinks } from "./deepLinks";
import type { NavId } from "./display";

// FIXME: the screens of the navigation items replace these stand-ins as they land.
/** Until the Account page lands: its documents, in the viewer it will use. */
function AccountScreen() {
  const [doc, setDoc] = useState<{ key: "terms" | "privacy"; title: string } | null>(null);
  return (
    <EmptyState name="Account">
      <button type="button" class="btn" onClick={() => setDoc({ key: "terms", title: "Terms and Conditions" })}>
        Terms and Conditions
      </button>
      <button type="button" class="btn" onClick={() => setDoc({ key: "privacy", title: "Privacy Policy" })}>
        Privacy Policy
      </button>
      {doc && <DocumentViewer docKey={doc.key} title={doc.title} onClose={() => setDoc(null)} />}
    </EmptyState>
  );
}

/** Until the Dashboard lands: the live prices, and the deep links that arrived (for tests and support). */
function DashboardScreen() {
  const links = useDeepLinks();
  const broker = useCoreState<{ wsStatus?: unknown }>("brokerSession");
  return (
    <EmptyState name="Dashboard">
      <Broadcasts />
      {/* Price streams opened before the broker stream is up end at once: open them again once it is. */}
      <MarketPrices key={broker?.wsStatus === "connected" ? "live" : "waiting"} />
      <ul class="visually-hidden" aria-label="Deep links received">
        {links.map((url, index) => (
          <li key={index}>{url}</li>
        ))}
      </ul>
    </EmptyState>
  );
}

/** The gate's screens other than the main frame; "blank" shows nothing. */
export const GATE_ROUTES: Record<Exclude<GateScreen, "main">, ComponentType | null> = {
  blank: null,
  signIn: SignInScreen,
  admin: AdminCard,
  suspended: SuspendedCard,
  terms: TermsCard,
  termsUnavailable: TermsUnavailableCard,
};

/** The main frame's views without a connected broker; "frame" is the navigation frame itself. */
export const MAIN_ROUTES: Record<Exclude<MainView, "frame">, ComponentType> = {
  restoring: RestoringCard,
  connect: () => <ConnectScreen />,
};

export interface PageRoute {
  /** The navigation ids this page serves; the first names it. */
  serves: readonly NavId[];
  /** Kept mounted (hidden) while another page is shown, so its streams and inputs survive. */
  keepAlive: boolean;
  render: (view: NavId) => JSX.Element;
}

export const PAGE_ROUTES: readonly PageRoute[] = [
  { serves: ["dashboard"], keepAlive: true, render: () => <DashboardScreen /> },
  {
    serves: ["trade", "positions"],
    keepAlive: true,
    render: (view) => <TradeScreen view={view === "positions" ? "positions" : "trade"} />,
  },
  { serves: ["charts"], keepAlive: false, render: () => <ChartsScreen /> },
  { serves: ["signals"], keepAlive: false, render: () => <SignalsScreen /> },
  { serves: ["reviews"], keepAlive: false, render: () => <ReviewsScreen /> },
  { serves: ["support"], keepAlive: false, render: () => <SupportScreen /> },
  { serves: ["account"], keepAlive: false, render: () => <AccountScreen /> },
];
