// The page side of manual trading: the `trade` state (the trade list, the sessions
// by symbol with their progress bars, the mid-batch question, the reconciliation
// note, the symbols not offered and the demo signal card) and the `sessionLog` state
// (the service's session list), read with `useCoreState`, and the three calls the
// positions view and the frame make. No call here starts a batch: only the order
// form's placing does, so the real-money confirmation cannot be skipped. Every figure
// comes from the core; nothing here computes money.

import { channel, type Channel } from "./channel";
import type { SessionEntry } from "./records";

export type Side = "Buy" | "Sell";
export type ContractId = number | string;

/** One entry of the trade list. */
export interface Trade {
  id: ContractId;
  symbolCode: string;
  symbolLabel: string;
  side: Side;
  stake: number;
  /** Latest profit or loss reported for the contract. */
  pl: number;
  /** True until an update reports the contract sold. */
  live: boolean;
  /** Null for contracts found again after a restart. */
  entryPrice: number | null;
  tpPrice: number | null;
  slPrice: number | null;
  /** When the placement succeeded; null for contracts found again after a restart. */
  openTime: number | null;
}

/** The session progress bar, in percent of the track; labels ready to show. */
export interface SessionProgress {
  lossShare: number;
  profitShare: number;
  /** Kept between 2 and 98. */
  marker: number;
  /** Combined profit ≥ 0. */
  up: boolean;
  lossLabel: string;
  combinedLabel: string;
  /** "+$10.00", or "no target". */
  targetLabel: string;
}

export interface SymbolSession {
  state: "running" | "closing";
  target: number;
  limit: number;
  /** Sum of the symbol's trades' `pl`, in cents. */
  combined: number;
  /** Null when both target and limit are 0. */
  progress: SessionProgress | null;
}

/** The demo signal card ("demo" users). */
export interface DemoSignalCard {
  id: number | string;
  symbol: string;
  label: string;
  direction: "up" | "down";
  side: Side;
  armed: boolean;
  title: string;
  text: string;
}

/** The frame shows it as a modal alert dialog: "OK" closes the placed trades, "Cancel" keeps them. */
export interface MidBatchQuestion {
  message: string;
}

/** The `trade` state. */
export interface TradeState {
  /** Null while no user's sessions run. */
  engine: "live" | "simulated" | null;
  trades: Trade[];
  anyLive: boolean;
  /** By symbol code. */
  sessions: Record<string, SymbolSession>;
  /** A batch is being placed. */
  placing: boolean;
  question: MidBatchQuestion | null;
  reconcileNote: string | null;
  /** Symbol codes whose buys the broker refuses on this account. */
  notOffered: string[];
  demoSignal: DemoSignalCard | null;
}

/** The `sessionLog` state: the service's session list, newest first. */
export type SessionLogState = SessionEntry[];

const call = (method: string, params: Record<string, unknown>, source: Channel) =>
  source.call<null>(`trade.${method}`, params);

/** Closes every symbol's session that is not closing yet. */
export const closeAll = (source: Channel = channel()) => call("closeAll", {}, source);

/** Sells one live trade; refused while offline and for a trade that is not live. */
export const closeTrade = (id: ContractId, source: Channel = channel()) => call("closeTrade", { id }, source);

/** Answers the mid-batch question: `close` true for "OK". */
export const answerMidBatch = (close: boolean, source: Channel = channel()) =>
  call("answerMidBatch", { close }, source);
