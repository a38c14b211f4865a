// The page side of the Dashboard: the `dashboard` snapshot the core composes (every
// figure and text already formatted there) and its two operations. The tutorial's
// addresses never reach the page: the thumbnail is same-origin media and the core
// opens the watch link itself.

import { channel, type Channel } from "./channel";
import { useCoreState } from "./state";

export interface FavouriteView {
  code: string;
  label: string;
  /** False when the stored favourite is not in the catalogue (Boom 500 stands in). */
  starred: boolean;
  priceText: string | null;
  changeText: string | null;
  up: boolean;
}

export interface TodayRow {
  time: string;
  symbol: string;
  trades: number;
  resultText: string;
  up: boolean;
}

export interface DashboardState {
  favourite: FavouriteView;
  counts: { active: number; total: number } | null;
  video: { state: "loading" | "none" | "ready"; thumbnailSrc: string | null };
  today: { rows: TodayRow[]; count: number; pnlText: string; pnlUp: boolean; balanceText: string };
  nudgeDue: boolean;
}

export type NudgeChoice = "join" | "later" | "never";

export const DASHBOARD_STATE = "dashboard";

export const openVideo = (source: Channel = channel()) => source.call<null>("dashboard.openVideo");
export const telegramNudge = (choice: NudgeChoice, source: Channel = channel()) =>
  source.call<null>("dashboard.telegramNudge", { choice });

export function useDashboard(source: Channel = channel()): DashboardState | undefined {
  return useCoreState<DashboardState>(DASHBOARD_STATE, source);
}
