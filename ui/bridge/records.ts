// The page side of the trade records the core keeps: readers, the order form's
// preferences, and the change events. The core announces "quillon-trade-history"
// and "quillon-sessions"; they are dispatched on the window (the first as a custom
// event without detail, the second as a plain event) so every screen showing a
// record can re-read it.

import { channel, type Channel, type Unlisten } from "./channel";

export interface HistoryEntry {
  id: number | string;
  symbol: string;
  symbolCode: string;
  side: "Buy" | "Sell";
  stake: number;
  entryPrice: number | null;
  exitPrice: number | null;
  pl: number;
  openTime: number;
  closeTime: number;
}

export interface SessionEntry {
  time: number;
  symbol: string;
  trades: number;
  result: number;
  botSku?: string;
  simulated?: true;
  signalEventId?: number | string | null;
}

export interface TradePrefs {
  lots: string;
  count: string;
  sessionTarget: string;
  sessionLossLimit: string;
  targetDirty: boolean;
  limitDirty: boolean;
}

export const TRADE_HISTORY_EVENT = "quillon-trade-history";
export const SESSIONS_EVENT = "quillon-sessions";

export const tradeHistory = () => channel().call<HistoryEntry[]>("records.tradeHistory");
export const sessions = () => channel().call<SessionEntry[]>("records.sessions");
export const todaysSessions = () => channel().call<SessionEntry[]>("records.todaysSessions");
export const tradePrefs = (symbol: string) => channel().call<TradePrefs>("records.tradePrefs", { symbol });
export const setTradePrefs = (symbol: string, prefs: TradePrefs) =>
  channel().call<null>("records.setTradePrefs", { symbol, prefs });

/** Re-dispatches the core's record events on the window; the returned function stops. */
export function relayRecordEvents(ch: Channel, target: Window = window): Unlisten {
  const stopHistory = ch.addEventHandler(TRADE_HISTORY_EVENT, () =>
    target.dispatchEvent(new CustomEvent(TRADE_HISTORY_EVENT)),
  );
  const stopSessions = ch.addEventHandler(SESSIONS_EVENT, () => target.dispatchEvent(new Event(SESSIONS_EVENT)));
  return () => {
    stopHistory();
    stopSessions();
  };
}
