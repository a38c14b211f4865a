// The page side of the broker session: the `brokerSession` snapshot the core sends
// (read it with `useCoreState<BrokerSessionState>("brokerSession")`) and typed calls
// for the session's operations. The snapshot never carries a token, a client id or
// an OTP address.

import { channel } from "./channel";

export type Theme = "dark" | "light";
export type WsStatus = "disconnected" | "connecting" | "connected";
export type ConnectionState = "online" | "degraded" | "offline";
export type ToastKind = "info" | "good" | "bad";
export type ToastId = string | number;

export interface Toast {
  id: ToastId;
  msg: string;
  kind: ToastKind;
  sound: boolean;
}

/** One account of the connected login, in the broker's order. */
export interface BrokerAccount {
  loginid: string;
  is_virtual: boolean;
  currency: string;
}

/** The connected broker login and its active account. */
export interface BrokerAuth {
  loginid: string;
  is_virtual: boolean;
  account_list: BrokerAccount[];
}

export interface BalanceEntry {
  balance: number;
  currency: string;
  is_virtual: boolean;
}

export interface BrokerSessionState {
  theme: Theme;
  advancedMode: boolean;
  /** Id of the page the frame shows. */
  nav: string;
  wsStatus: WsStatus;
  auth: BrokerAuth | null;
  /** By login id. */
  balances: Record<string, BalanceEntry>;
  activeLogin: string | null;
  connectionState: ConnectionState;
  hasEverConnected: boolean;
  /** The system's network flag (true when unknown). */
  browserOnline: boolean;
  /** Symbol code the Trade screen opens next. */
  pendingSymbol: string | null;
  anyLiveSession: boolean;
  /** The stored credentials were discarded: connect again. */
  derivReconcilePending: boolean;
  /** A silent restore of the broker connection is under way. */
  derivRestoring: boolean;
  /** The stored token set was refused: sign in again. */
  derivSessionExpired: boolean;
  toasts: Toast[];
}

export interface ToastOptions {
  /** A toast with the same id replaces the earlier one. */
  id?: ToastId;
  /** Stays until dismissed. */
  persistent?: boolean;
  sound?: boolean;
}

const call = <T = null>(method: string, params: Record<string, unknown> = {}) =>
  channel().call<T>(`broker.${method}`, params);

export const setTheme = (theme: Theme) => call("setTheme", { theme });
export const setAdvancedMode = (on: boolean) => call("setAdvancedMode", { on });
export const setNav = (page: string) => call("setNav", { page });
export const setPendingSymbol = (symbol: string | null) => call("setPendingSymbol", { symbol });
export const setAnyLiveSession = (active: boolean) => call("setAnyLiveSession", { active });
export const restoreSession = () => call("restoreSession");
/** Makes another account of the connected login active. */
export const switchAccount = (loginid: string) => call("switchAccount", { loginid });
export const refreshBalance = (loginid: string) => call("refreshBalance", { loginid });
/** Sets a balance after a trade; a missing value is ignored by the core. */
export const setBalanceValue = (loginid: string, balance: number | null | undefined) =>
  call("setBalanceValue", balance === undefined ? { loginid } : { loginid, balance });
export const logout = () => call("logout");
/** Tells the service first; fails (leaving everything connected) when that fails. */
export const disconnectDeriv = () => call("disconnectDeriv");
export const dismissToast = (id: ToastId) => call("dismissToast", { id });

/** Shows a toast and resolves with its id; the kind defaults to "info". */
export function toast(msg: string, kind?: ToastKind, options: ToastOptions = {}): Promise<ToastId> {
  // Only the members given go out: the core reads an absent option as its default.
  const params: Record<string, unknown> = { msg };
  if (kind !== undefined) params.kind = kind;
  for (const key of ["id", "persistent", "sound"] as const) {
    if (options[key] !== undefined) params[key] = options[key];
  }
  return call<ToastId>("toast", params);
}
