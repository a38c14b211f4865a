// Tells the core how the page stands: whether it is visible (the window not minimised
// or covered) and whether the window has the keyboard focus, once at start and again
// on every change. The core decides what the facts mean (idleness for the presence
// beats, a regained focus for a fresh account state).

import { channel, type Channel, type Unlisten } from "./channel";

export interface PageFacts {
  visible: boolean;
  focused: boolean;
}

/** Starts reporting; the returned function stops. */
export function reportPage(ch: Channel = channel(), doc: Document = document, win: Window = window): Unlisten {
  let focused = doc.hasFocus();
  let last = "";
  const send = () => {
    const facts: PageFacts = { visible: doc.visibilityState !== "hidden", focused };
    const key = `${facts.visible}/${facts.focused}`;
    if (key === last) return;
    last = key;
    ch.call("app.reportPage", facts).catch(() => undefined);
  };
  const onFocus = () => {
    focused = true;
    send();
  };
  const onBlur = () => {
    focused = false;
    send();
  };
  doc.addEventListener("visibilitychange", send);
  win.addEventListener("focus", onFocus);
  win.addEventListener("blur", onBlur);
  send();
  return () => {
    doc.removeEventListener("visibilitychange", send);
    win.removeEventListener("focus", onFocus);
    win.removeEventListener("blur", onBlur);
  };
}
