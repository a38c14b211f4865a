// The host bridge: the only way the page reaches the native process's own
// facilities (events, deep links, the link opener, platform facts, the window).

import { channel, type Unlisten } from "./channel";

export const DEEP_LINK_EVENT = "deep-link://new-url";

/** Platform facts the host places into the page before any page code runs. */
export interface OsFacts {
  eol: string;
  os_type: string;
  platform: string;
  family: string;
  version: string;
  arch: string;
  exe_extension: string;
}

declare global {
  interface Window {
    __QUILLON_OS__?: OsFacts;
  }
}

/** Calls a host command or facility. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return channel().call<T>(command, args);
}

/**
 * Listens for a host event. The handler is removed locally before the host is told,
 * so nothing is delivered once unlistening has begun.
 */
export async function listen(event: string, handler: (payload: unknown) => void, target?: string): Promise<Unlisten> {
  const drop = channel().addEventHandler(event, handler);
  let id: number;
  try {
    id = await invoke<number>("event.listen", target === undefined ? { event } : { event, target });
  } catch (error) {
    drop();
    throw error;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    drop();
    void invoke("event.unlisten", { id }).catch(() => undefined);
  };
}

/** As listen, but stops listening before the first event reaches the handler. */
export async function once(event: string, handler: (payload: unknown) => void, target?: string): Promise<Unlisten> {
  let stop: Unlisten | undefined;
  let fired = false;
  stop = await listen(
    event,
    (payload) => {
      if (fired) return;
      fired = true;
      stop?.();
      handler(payload);
    },
    target,
  );
  return stop;
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("event.emit", { event, payload: payload ?? null });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke("event.emitTo", { target, event, payload: payload ?? null });
}

/** The deep link the program was last handed, or null when none arrived. */
export function getCurrentDeepLink(): Promise<string[] | null> {
  return invoke<string[] | null>("deepLink.getCurrent");
}

export function onDeepLink(handler: (urls: string[]) => void): Promise<Unlisten> {
  return listen(DEEP_LINK_EVENT, (payload) => handler(Array.isArray(payload) ? (payload as string[]) : []));
}

/** The platform name the host placed into the page at start. */
export function platformName(): string {
  return window.__QUILLON_OS__?.platform ?? "unknown";
}

/**
 * Registers the window's close handler. The window-control code is a separate chunk
 * loaded on demand; a failure to load or register is ignored.
 */
export async function onWindowCloseRequested(handler: () => void | Promise<void>): Promise<void> {
  try {
    const { currentWindow } = await import("./windowControl");
    await currentWindow().onCloseRequested(handler);
  } catch {
    // The window then closes without the handler, as it would with no listener.
  }
}
