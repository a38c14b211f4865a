// A stand-in for the native side in the page's tests: it answers the page's calls
// through the same script-message handler the web view offers and delivers state
// snapshots through the page's channel, recording every call. Test code only.

import { act } from "preact/test-utils";
import { channel, type CallMessage, type Reply } from "../bridge/channel";

type Answer = (params: unknown) => Reply;

export class FakeCore {
  readonly calls: { method: string; params: unknown }[] = [];
  private readonly answers = new Map<string, Answer>();

  constructor() {
    window.webkit = {
      messageHandlers: { quillon: { postMessage: async (message: unknown) => this.post(message as CallMessage) } },
    };
  }

  /** Answers a method with a value, or with what the function makes of the params. */
  answer(method: string, value: unknown | Answer): void {
    this.answers.set(method, typeof value === "function" ? (value as Answer) : () => ({ ok: true, value }));
  }

  /** Sends a state snapshot to the page, as the core does after a change. */
  async publish(name: string, value: unknown): Promise<void> {
    await act(async () => channel().receive({ state: name, value }));
  }

  /** Calls of the given method, by their params. */
  paramsOf(method: string): unknown[] {
    return this.calls.filter((call) => call.method === method).map((call) => call.params);
  }

  /** The methods called, leaving out the page's routine reads. */
  methods(): string[] {
    const routine = new Set(["state.get", "core.about", "frame.painted", "app.log", "market.catalogue"]);
    return this.calls.map((call) => call.method).filter((method) => !routine.has(method));
  }

  clear(): void {
    this.calls.length = 0;
  }

  private async post(message: CallMessage): Promise<Reply> {
    this.calls.push({ method: message.method, params: message.params });
    const answer = this.answers.get(message.method);
    if (answer) return answer(message.params);
    if (message.method === "state.get") return { ok: true, value: null };
    return { ok: true, value: null };
  }
}

export const DEMO_BROKER = {
  theme: "dark",
  advancedMode: false,
  nav: "dashboard",
  wsStatus: "connected",
  auth: {
    loginid: "CR1234567",
    is_virtual: false,
    account_list: [
      { loginid: "CR1234567", is_virtual: false, currency: "USD" },
      { loginid: "VRTC123", is_virtual: true, currency: "USD" },
    ],
  },
  balances: {
    CR1234567: { balance: 1234.5, currency: "USD", is_virtual: false },
    VRTC123: { balance: 10000, currency: "USD", is_virtual: true },
  },
  activeLogin: "CR1234567",
  connectionState: "online",
  hasEverConnected: true,
  browserOnline: true,
  pendingSymbol: null,
  anyLiveSession: false,
  derivReconcilePending: false,
  derivRestoring: false,
  derivSessionExpired: false,
  toasts: [],
};

export const TRADER_SESSION = {
  ready: true,
  user: { id: 7, name: "Trader Quillon", email: "trader@quillon.local", role: "user" },
  account: { status: "active", broadcasts: [], favorite_symbol: null, sim_account: null },
  suspended: false,
  configVersion: 1,
  impersonating: null,
};

export const MAIN_FRAME = { screen: "main", main: "frame", termsError: null };
