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
export interface TradeState extends Partial<OrderDeskState> {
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

// The order form: the desk's members of the `trade` state and its calls.

/** A quick lot button; the core sized it to decide whether it is usable. */
export interface QuickLot {
  lots: number;
  label: string;
  highlighted: boolean;
  disabled: boolean;
  /** The refusal when disabled. */
  title: string;
}

/** One information row under the form. */
export interface InfoRow {
  label: string;
  value: string;
  /** Faint text after the value. */
  faint?: string;
  title?: string;
  /** Drawn in the sell colour. */
  warning?: boolean;
}

/** A breakdown segment: text as it stands, or a number for the page's locale. */
export type BreakdownSegment = { text: string } | { number: number; decimals: number };

export interface SizingBreakdown {
  lines: BreakdownSegment[][];
  note?: string;
  helpLink?: string;
}

export interface OrderFormState {
  lots: string;
  count: string;
  stakeText: string;
  target: string;
  limit: string;
  tpEach: string;
  slEach: string;
  noTarget: boolean;
  riskAck: boolean;
  unit: "Currency" | "Points";
  manualOverride: boolean;
  currency: string;
  advanced: boolean;
  multipliers: number[];
  multiplier: number | null;
  stake: number;
  slPlaceholder: string;
  /** The other unit under a non-empty override. */
  overrideHints: { tpEach?: string; slEach?: string };
  fullStakeRisk: boolean;
  riskText: string;
  warnings: string[];
  /** The sizing refusal's message. */
  refusal: string | null;
  quickLots: QuickLot[];
  rows: InfoRow[];
  breakdownOpen: boolean;
  breakdown: SizingBreakdown;
  notOfferedText: string | null;
  blockText: string | null;
  summary: string;
  n: number;
  /** Buy and Sell are enabled only when this is true. */
  canPlace: boolean;
  offline: boolean;
  validating: boolean;
  confirming: boolean;
  hint: string;
}

export interface SymbolTab {
  code: string;
  label: string;
  selected: boolean;
  /** Has live trades: the "Active" badge. */
  active: boolean;
  /** Their summed profit is at least 0. */
  up: boolean;
}

export interface ConfirmDialog {
  side: Side;
  busy: boolean;
  text: string;
  profitPerPoint: string;
}

export interface LevelLine {
  id: string;
  price: number;
  color: string;
  label: string;
}

/** The order desk's members of the `trade` state. */
export interface OrderDeskState {
  form: OrderFormState;
  symbol: { code: string; label: string; spikes: string; avg: number };
  price: number | null;
  priceAt: number | null;
  tabs: SymbolTab[];
  levels: LevelLine[];
  spikeGap: { avgGapPoints: number; sampleCount: number; isEstimate: boolean } | null;
  confirm: ConfirmDialog | null;
  /** The user's role is "demo": simulated prices. */
  demo: boolean;
}

export type FormField =
  | "lots"
  | "count"
  | "target"
  | "limit"
  | "stake"
  | "multiplier"
  | "tpEach"
  | "slEach"
  | "noTarget"
  | "riskAck";

export const selectSymbol = (code: string, source: Channel = channel()) => call("selectSymbol", { code }, source);
export const setField = (field: FormField, value: string | number | boolean, source: Channel = channel()) =>
  call("setField", { field, value }, source);
export const quickLot = (lots: number, source: Channel = channel()) => call("quickLot", { lots }, source);
export const switchUnit = (source: Channel = channel()) => call("switchUnit", {}, source);
export const setBreakdownOpen = (open: boolean, source: Channel = channel()) =>
  call("setBreakdownOpen", { open }, source);
/** Presses Buy or Sell; refusals come back as toasts. */
export const place = (side: Side, source: Channel = channel()) => call("place", { side }, source);
export const confirmOrder = (source: Channel = channel()) => call("confirm", {}, source);
export const cancelConfirm = (source: Channel = channel()) => call("cancelConfirm", {}, source);
