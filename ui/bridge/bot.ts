// The page side of the bots: the `bot` state (the attached bot's snapshot, the saved
// configuration that pre-fills the run dialog, and how the last bot ended) and the
// calls that run, stop, resume and detach a bot. The core sizes, places, follows and
// records; the page only shows the snapshot and forwards the user's intents.

import { channel, type Channel } from "./channel";
import { useCoreState } from "./state";

export type BotStateName = "idle" | "running" | "cooldown" | "paused" | "stopped";
export type LogKind = "info" | "good" | "bad";

export interface BotSymbol {
  code: string;
  label: string;
  spikes: "up" | "down";
  avg: number;
}

export interface BotTrade {
  id: number | string;
  side: "Buy" | "Sell";
  stake: number;
  pl: number;
  live: boolean;
  symbolCode: string;
  signalEventId?: number | string;
}

export interface ActivityEntry {
  time: number;
  msg: string;
  kind: LogKind;
}

/** The attached bot's snapshot. */
export interface BotSnapshot {
  sku: string;
  name: string;
  strategyType: string;
  symbol: BotSymbol;
  params: Record<string, unknown>;
  state: BotStateName;
  pl: number;
  /** `pl` in the money format. */
  plText: string;
  /** The live trades and the last 20 closed ones. */
  trades: BotTrade[];
  tradeCount: number;
  /** Newest first. */
  activity: ActivityEntry[];
  blocked: boolean;
  blockedReason: string | null;
  pausedAt: number | null;
  reconciled: boolean;
}

export interface SavedBotConfig {
  sku: string;
  name: string;
  strategyType: string;
  params: Record<string, unknown>;
  symbol: BotSymbol | null;
  sessionLimits: { target?: number; limit?: number } | null;
  simulated: boolean;
  wallet: string | null;
  confirmedReal: boolean;
}

export interface LastBot {
  name: string;
  reason: string;
  pl: number;
  plText: string;
}

/** The `bot` state. */
export interface BotProviderState {
  active: BotSnapshot | null;
  savedConfig: SavedBotConfig | null;
  lastBot: LastBot | null;
}

/** A catalogue bot the client can run (`bot.runnable`). */
export interface RunnableBot {
  sku: string;
  name: string;
  description: string;
  icon: string;
  accentColor: string;
  strategyType: string;
  params: Record<string, unknown>;
}

export interface AttachRequest {
  sku: string;
  symbol: string;
  params: Record<string, unknown>;
  sessionLimits: { target: number; limit: number };
  confirmedReal: boolean;
}

export const BOT_STATE = "bot";

export function useBot(source: Channel = channel()): BotProviderState | undefined {
  return useCoreState<BotProviderState>(BOT_STATE, source);
}

export const runnableBots = (source: Channel = channel()) => source.call<RunnableBot[]>("bot.runnable");
export const attachBot = (request: AttachRequest, source: Channel = channel()) =>
  source.call<BotSnapshot>("bot.attach", { ...request });
/** Stops the bot with "Stopped from Trade screen"; its final snapshot stays. */
export const stopBot = (source: Channel = channel()) => source.call<null>("bot.stop");
export const resumeBot = (source: Channel = channel()) => source.call<null>("bot.resume");
export const detachBot = (source: Channel = channel()) => source.call<null>("bot.detach");
