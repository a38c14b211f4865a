// The page's view of the core's named state snapshots.

import { createContext } from "preact";
import { useContext, useEffect, useState } from "preact/hooks";
import { channel, type Channel } from "./channel";

/**
 * Whether the page a component sits in is shown. A page that stays mounted while
 * another one shows (the Dashboard, the Trade screen) stops following core states
 * while hidden and takes the latest snapshot when shown again, so a hidden page does
 * not render again with every price (with the compact charts' pause, the idle CPU on
 * the Account page went from ≈ 2.4 % to ≈ 2.0 % of a core for the web process).
 */
export const PageShown = createContext(true);

/**
 * The latest snapshot of a named core state, kept current as the core sends new
 * ones while the page is shown. Before the first message it asks the core for the
 * value it holds.
 */
export function useCoreState<T>(name: string, source: Channel = channel()): T | undefined {
  const shown = useContext(PageShown);
  const [value, setValue] = useState<T | undefined>(() => source.latestState(name) as T | undefined);
  useEffect(() => {
    if (!shown) return undefined;
    const stop = source.watchState(name, (next) => setValue(next as T));
    setValue(source.latestState(name) as T | undefined);
    // The core's held value reaches the watcher above.
    if (source.latestState(name) === undefined) source.fetchState(name).catch(() => undefined);
    return stop;
  }, [name, source, shown]);
  return value;
}
