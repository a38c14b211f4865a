// The page side of the service session the core keeps: its snapshot
// ("serviceSession") and the operations on it. The snapshot never carries a token.

import { channel, type Channel } from "./channel";
import { useCoreState } from "./state";

export interface ServiceUserView {
  id: number | string | null;
  name: string | null;
  email: string | null;
  role: "user" | "admin" | "demo" | string | null;
}

export interface AccountView {
  status: string | null;
  broadcasts: unknown[];
  favorite_symbol: string | null;
  sim_account: unknown;
}

export interface ServiceSessionState {
  ready: boolean;
  user: ServiceUserView | null;
  account: AccountView | null;
  suspended: boolean;
  configVersion: number;
  impersonating: { adminUser: ServiceUserView | null } | null;
}

export const SERVICE_SESSION_STATE = "serviceSession";

export const login = (email: string, password: string) =>
  channel().call<ServiceUserView>("serviceSession.login", { email, password });
export const register = (email: string, firstName: string, lastName: string, password: string) =>
  channel().call<ServiceUserView>("serviceSession.register", { email, firstName, lastName, password });
export const logout = () => channel().call<null>("serviceSession.logout");
export const dismissBroadcast = (id: number | string, source: Channel = channel()) =>
  source.call<null>("serviceSession.dismissBroadcast", { id });
export const setFavoriteSymbol = (symbol: string) =>
  channel().call<null>("serviceSession.setFavoriteSymbol", { symbol });
export const stopImpersonating = () => channel().call<null>("serviceSession.stopImpersonating");

export function useServiceSession(): ServiceSessionState | undefined {
  return useCoreState<ServiceSessionState>(SERVICE_SESSION_STATE);
}

/** The start page's status line: who is signed in, once the session is ready; null before. */
export function signInStatus(state: ServiceSessionState | undefined): string | null {
  if (!state?.ready) return null;
  return state.user ? `Signed in to Quillon as ${state.user.name ?? state.user.email ?? ""}` : "Not signed in to Quillon";
}
