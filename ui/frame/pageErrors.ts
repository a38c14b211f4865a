// Page failures go to the core's log: the error screen's crash, and every other
// error or rejected promise that no code handled, which is only logged.

import { channel, type Channel, type Unlisten } from "../bridge/channel";

/** One line for the log: the context, then the error's message (or the value as text). */
export function errorLine(context: string, error: unknown): string {
  const message = error instanceof Error ? error.message || error.name : String(error);
  return `${context}: ${message}`;
}

export function logPageError(context: string, error: unknown, source: Channel = channel()): void {
  const message = errorLine(context, error);
  source.call("app.log", { level: "warn", message }).catch(() => console.warn(message));
}

/** Logs uncaught errors and unhandled rejections; the result stops it. */
export function reportPageErrors(source: Channel = channel(), target: Window = window): Unlisten {
  const onError = (event: ErrorEvent) => logPageError("page error", event.error ?? event.message, source);
  const onRejection = (event: PromiseRejectionEvent) => logPageError("unhandled rejection", event.reason, source);
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
  };
}
