// The one route table: what each gate screen, each view of the main frame and each
// navigation item shows. The frame (App.tsx, MainFrame.tsx) only looks things up here.

import type { ComponentType, JSX } from "preact";
import type { GateScreen, MainView } from "../bridge/frame";
import { RestoringCard } from "../screens/account/RestoringCard";
import { SuspendedCard } from "../screens/account/SuspendedCard";
import { TermsCard } from "../screens/account/TermsCard";
import { TermsUnavailableCard } from "../screens/account/TermsUnavailableCard";
import { AdminCard } from "../screens/admin/AdminCard";
import { ChartsScreen } from "../screens/charts/ChartsScreen";
import { ConnectScreen } from "../screens/connect/ConnectScreen";
import { DashboardScreen } from "../screens/dashboard/DashboardScreen";
import { ReviewsScreen } from "../screens/reviews/ReviewsScreen";
import { SettingsScreen } from "../screens/settings/SettingsScreen";
import { SignInScreen } from "../screens/signin/SignInScreen";
import { SignalsScreen } from "../screens/signals/SignalsScreen";
import { SupportScreen } from "../screens/support/SupportScreen";
import { TradeScreen } from "../screens/trade/TradeScreen";
import type { NavId } from "./display";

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
  { serves: ["account"], keepAlive: false, render: () => <SettingsScreen /> },
];
