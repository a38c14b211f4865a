// The page side of the Signals screen: the `signals` state the core's board
// publishes, and the screen's four calls. The core loads the catalogue, asks the
// service for Telegram links, opens them and polls; the page only shows the board.

import { channel, type Channel } from "./channel";
import { useCoreState } from "./state";

export interface SignalRobot {
  sku: string;
  name: string;
  description: string;
  /** The icon font's class, checked by the core ("ti-…"). */
  icon: string;
  /** A #rrggbb colour, checked by the core. */
  accentColor: string;
  signalsPerDay: number | null;
}

export type SubscribeState = "idle" | "loading" | "polling" | "error";

export interface SubscribeControlState {
  state: SubscribeState;
  error: string | null;
}

/** The `signals` state. */
export interface SignalsState {
  status: "notLoaded" | "loaded" | "failed";
  error: string | null;
  robots: SignalRobot[];
  subscribed: string[];
  controls: Record<string, SubscribeControlState>;
}

export const SIGNALS_STATE = "signals";

export const IDLE_CONTROL: SubscribeControlState = { state: "idle", error: null };

export function useSignals(source: Channel = channel()): SignalsState | undefined {
  return useCoreState<SignalsState>(SIGNALS_STATE, source);
}

/** The screen mounted: the board loads afresh. */
export const openSignals = (source: Channel = channel()) => source.call<null>("signals.open");
/** The screen unmounted: every poll stops. */
export const closeSignals = (source: Channel = channel()) => source.call<null>("signals.close");
export const retrySignals = (source: Channel = channel()) => source.call<null>("signals.retry");
export const subscribeToSignals = (sku: string, source: Channel = channel()) =>
  source.call<null>("signals.subscribe", { sku });

/** A strategy parameter as a form shows it (`bots.models`). */
export interface BotParamModel {
  name: string;
  label: string;
  kind: "enum" | "int" | "float" | "symbol_list";
  minimum: number | null;
  choices: string[];
  default: unknown;
}

export interface StrategyModel {
  type: string;
  label: string;
  params: BotParamModel[];
}

export const botModels = (source: Channel = channel()) => source.call<StrategyModel[]>("bots.models");
