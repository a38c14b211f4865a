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
