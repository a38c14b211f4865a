// The page side of the core's gate: which screen the page shows (the `frame` state),
// the terms retry, and the report of the first painted screen.

import { channel, type Channel } from "./channel";

export type GateScreen = "blank" | "signIn" | "admin" | "suspended" | "terms" | "termsUnavailable" | "main";
export type MainView = "restoring" | "connect" | "frame";

export interface FrameState {
  screen: GateScreen;
  /** With "main" only. */
  main: MainView | null;
  /** Why the terms could not be loaded, with "termsUnavailable". */
  termsError: string | null;
}

export const FRAME_STATE = "frame";

const SCREENS: readonly GateScreen[] = ["blank", "signIn", "admin", "suspended", "terms", "termsUnavailable", "main"];
const MAIN_VIEWS: readonly MainView[] = ["restoring", "connect", "frame"];

/**
 * The gate's snapshot read defensively: an unknown screen reads as "blank" (show
 * nothing) and "main" without a known view as "restoring". Undefined before the
 * first snapshot.
 */
export function readFrame(value: unknown): FrameState | undefined {
  if (value === null || typeof value !== "object") return undefined;
  const given = value as Record<string, unknown>;
  const screen = SCREENS.includes(given.screen as GateScreen) ? (given.screen as GateScreen) : "blank";
  const main =
    screen !== "main" ? null : MAIN_VIEWS.includes(given.main as MainView) ? (given.main as MainView) : "restoring";
  const termsError = typeof given.termsError === "string" ? given.termsError : null;
  return { screen, main, termsError };
}

/** Fetches the terms again after a failed load. */
export const retryTerms = (source: Channel = channel()) => source.call<null>("frame.retryTerms");

/** Tells the core which gate screen the page painted first. */
export const reportPainted = (screen: string, source: Channel = channel()) =>
  source.call<null>("frame.painted", { screen });
