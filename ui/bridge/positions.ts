// The page side of the positions and history views: the `positions` state (the
// account figures and the live trades, ready computed by the core) and the two calls
// of the view. Closing uses `trade.closeAll` and `trade.closeTrade` (./trade). Every
// figure comes from the core; the page only formats.

import { channel, type Channel } from "./channel";
import type { ContractId, Side } from "./trade";

/** One live trade as the positions tab lists it. */
export interface PositionRow {
  id: ContractId;
  symbolCode: string;
  symbolLabel: string;
  side: Side;
  stake: number;
  pl: number;
  entryPrice: number | null;
  /** Set only for a trade on the Trade screen's selected symbol while its price is known. */
  currentPrice: number | null;
}

/** The `positions` state; figures that need an unknown balance are null. */
export interface PositionsState {
  currency: string;
  balance: number | null;
  equity: number | null;
  /** Null unless the live stakes sum to more than 0. */
  margin: number | null;
  freeMargin: number | null;
  marginLevel: number | null;
  runningPl: number;
  liveCount: number;
  trades: PositionRow[];
  offline: boolean;
  /** Changes whenever the trade history or either session list changes. */
  historyVersion: number;
}

export type HistoryPeriod = "today" | "week" | "month" | "all";

export interface HistorySession {
  time: number;
  symbol: string;
  /** At least 1. */
  trades: number;
  result: number;
}

export interface Deal {
  id: ContractId | null;
  entry: "in" | "out";
  symbolLabel: string;
  side: "buy" | "sell";
  stake: number;
  price: number | null;
  time: number;
  /** Out deals only. */
  pl: number | null;
}

export interface HistorySummary {
  filled: number;
  canceled: number;
  total: number;
  net: number;
  /** 0 when unknown. */
  balance: number;
  /** Null when no session result has that sign. */
  profit: number | null;
  loss: number | null;
}

/** The answer of `positions.history`: the period's sessions (merged list order) and deals (newest first). */
export interface HistoryView {
  start: number;
  sessions: HistorySession[];
  summary: HistorySummary;
  deals: Deal[];
  historyEmpty: boolean;
}

export const history = (period: HistoryPeriod, source: Channel = channel()) =>
  source.call<HistoryView>("positions.history", { period });

/** Selects the symbol on the Trade screen when it is known, and switches to it. */
export const viewChart = (symbolCode: string, source: Channel = channel()) =>
  source.call<null>("positions.viewChart", { symbolCode });
