// The page side of the core's market streams. Each stream gets an id chosen here,
// so its events can be told apart and the handler is in place before the core's
// first (immediate) event arrives.

import { channel, type Unlisten } from "./channel";

export interface SymbolInfo {
  code: string;
  label: string;
  spikes: "up" | "down";
  avg: number;
}

export interface Catalogue {
  symbols: SymbolInfo[];
  defaultSymbol: string;
  untradableByDefault: string[];
}

export interface Tick {
  symbol: string;
  price: number;
  at: number;
  seq: number;
}

let nextStream = 1;

export function catalogue(): Promise<Catalogue> {
  return channel().call<Catalogue>("market.catalogue");
}

/** Where prices come from: the broker's feed, or the simulated market of demo accounts. */
export type PriceSource = "broker" | "sim";

/** Follows a symbol's ticks from a source; the returned function leaves the stream. */
export async function subscribeTicks(
  symbol: string,
  source: PriceSource,
  onTick: (tick: Tick) => void,
): Promise<Unlisten> {
  const subscription = `ticks-${nextStream++}`;
  const ch = channel();
  const drop = ch.addEventHandler("market://tick", (payload) => {
    const event = payload as Tick & { subscription: string };
    if (event.subscription === subscription) onTick(event);
  });
  try {
    await ch.call("market.subscribeTicks", { symbol, source, subscription });
  } catch (error) {
    drop();
    throw error;
  }
  let left = false;
  return () => {
    if (left) return;
    left = true;
    drop();
    void ch.call("market.leave", { subscription }).catch(() => undefined);
  };
}

/** Where a chart takes its candles: a named source, or "account" (the simulator for a demo user). */
export type ChartSource = PriceSource | "account";

/** One candle as the chart kit takes it: times in milliseconds. */
export interface ChartCandle {
  timestamp: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

/** What a bound chart hears: all its candles at once, or the candle in progress. */
export type ChartUpdate =
  | { kind: "replace"; candles: ChartCandle[]; lastClose: number | null }
  | { kind: "update"; candle: ChartCandle; lastClose: number | null };

export interface ChartHandlers {
  onUpdate(update: ChartUpdate): void;
  onLoading?(loading: boolean): void;
}

export interface ChartBinding {
  /** The source the core chose: "sim" for the simulated market. */
  source: PriceSource;
  /** Leaves the stream; events that arrive afterwards are ignored. Safe to call twice. */
  leave(): void;
}

/**
 * Keeps a chart's candles fed from the core's chart binding (at most 2,000
 * candles; beyond that the core sends a replace). Events are heard from the
 * moment of the call, so the history the core sends at once is not missed.
 */
export async function bindChart(
  symbol: string,
  granularity: number,
  source: ChartSource,
  handlers: ChartHandlers,
  ch = channel(),
): Promise<ChartBinding> {
  const subscription = `chart-${nextStream++}`;
  let left = false;
  const mine = (payload: unknown) =>
    !left && (payload as { subscription?: unknown } | null)?.subscription === subscription;
  const dropUpdates = ch.addEventHandler("market://chart", (payload) => {
    if (mine(payload)) handlers.onUpdate(payload as ChartUpdate);
  });
  const dropLoading = ch.addEventHandler("market://loading", (payload) => {
    if (mine(payload)) handlers.onLoading?.((payload as { loading: boolean }).loading);
  });
  const stop = () => {
    left = true;
    dropUpdates();
    dropLoading();
  };
  let answer: { source?: unknown } | null;
  try {
    answer = await ch.call<{ source?: unknown } | null>("market.bindChart", {
      symbol,
      granularity,
      source,
      subscription,
    });
  } catch (error) {
    stop();
    throw error;
  }
  return {
    source: answer?.source === "sim" ? "sim" : "broker",
    leave() {
      if (left) return;
      stop();
      void ch.call("market.leave", { subscription }).catch(() => undefined);
    },
  };
}
