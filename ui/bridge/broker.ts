// The page side of the broker sign-in: the connect panel's state as the core
// publishes it, and the three calls the connect screen makes. The core keeps every
// token, code and verifier; the page only sees what the panel shows.

import { channel, type Channel } from "./channel";

export interface ConnectNotice {
  id: number;
  msg: string;
  kind: "good" | "bad" | "info";
}

/** The `brokerConnect` state. */
export interface BrokerConnectState {
  state: "start" | "waiting";
  busy: boolean;
  /** Seconds left of the wait. */
  remaining: number;
  error: string | null;
  notice: ConnectNotice | null;
  /** The redirect address as a placeholder for the manual paste. */
  redirectExample: string;
}

/** The parts of the broker session the connect screen words itself by, once that state exists. */
export interface BrokerSessionFlags {
  derivSessionExpired?: boolean;
  derivReconcilePending?: boolean;
}

/** Opens the Deriv sign-in in the desktop browser; the panel's state tells how it went. */
export function beginLogin(source: Channel = channel()): Promise<void> {
  return source.call<void>("broker.beginLogin");
}

export function cancelLogin(source: Channel = channel()): Promise<void> {
  return source.call<void>("broker.cancelLogin");
}

/** Completes the sign-in from the address the user pasted. */
export function completeLogin(text: string, source: Channel = channel()): Promise<void> {
  return source.call<void>("broker.completeLogin", { text });
}
