// The page's view of the core's named state snapshots.

import { useEffect, useState } from "preact/hooks";
import { channel, type Channel } from "./channel";

/**
 * The latest snapshot of a named core state, kept current as the core sends new
 * ones. Before the first message it asks the core once for the value it holds.
 */
export function useCoreState<T>(name: string, source: Channel = channel()): T | undefined {
  const [value, setValue] = useState<T | undefined>(() => source.latestState(name) as T | undefined);
  useEffect(() => {
    const stop = source.watchState(name, (next) => setValue(next as T));
    setValue(source.latestState(name) as T | undefined);
    if (source.latestState(name) === undefined) {
      source
        .call<T | null>("state.get", { name })
        .then((held) => {
          // A snapshot that arrived meanwhile is newer than this answer.
          if (held !== null && source.latestState(name) === undefined) setValue(held);
        })
        .catch(() => undefined);
    }
    return stop;
  }, [name, source]);
  return value;
}
