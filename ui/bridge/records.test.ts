import { expect, test } from "vitest";
import { Channel } from "./channel";
import { relayRecordEvents } from "./records";

test("record changes from the core are dispatched on the window with their kinds", () => {
  const ch = new Channel({ post: async () => ({ ok: true, value: null }) });
  const seen: string[] = [];
  const history = (e: Event) => seen.push(`${e.type} ${e instanceof CustomEvent ? "custom" : "plain"}`);
  window.addEventListener("quillon-trade-history", history);
  window.addEventListener("quillon-sessions", history);
  const stop = relayRecordEvents(ch);
  ch.receive({ event: "quillon-trade-history", payload: null });
  ch.receive({ event: "quillon-sessions", payload: null });
  stop();
  ch.receive({ event: "quillon-sessions", payload: null });
  expect(seen).toEqual(["quillon-trade-history custom", "quillon-sessions plain"]);
  window.removeEventListener("quillon-trade-history", history);
  window.removeEventListener("quillon-sessions", history);
});
