import { expect, test } from "vitest";
import { Channel, type CallMessage } from "./channel";
import { reportPage } from "./page";

test("the page reports its visibility and focus at start and on each change, once per change", () => {
  const sent: unknown[] = [];
  const ch = new Channel({
    post: async (message: CallMessage) => {
      expect(message.method).toBe("app.reportPage");
      sent.push(message.params);
      return { ok: true, value: null };
    },
  });
  let visibility: DocumentVisibilityState = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  const hide = (hidden: boolean) => {
    visibility = hidden ? "hidden" : "visible";
    document.dispatchEvent(new Event("visibilitychange"));
  };
  const stop = reportPage(ch, document, window);
  window.dispatchEvent(new Event("focus"));
  window.dispatchEvent(new Event("focus")); // no change: not sent again
  hide(true);
  window.dispatchEvent(new Event("blur"));
  hide(false);
  stop();
  window.dispatchEvent(new Event("focus"));
  expect(sent).toEqual([
    { visible: true, focused: document.hasFocus() },
    ...(document.hasFocus() ? [] : [{ visible: true, focused: true }]),
    { visible: false, focused: true },
    { visible: false, focused: false },
    { visible: true, focused: false },
  ]);
});
