// How the support page writes texts: cuts by characters (code points, so no emoji is
// ever split), the sender of a message, its time, and the error line's wording.

import { CallError } from "../../bridge/channel";
import type { SupportMessage } from "../../bridge/support";

export const PREVIEW_LENGTH = 40;
export const QUOTE_LENGTH = 60;

/** The first `length` characters and "…" when the text is longer; a text that fits is kept whole. */
export function cut(text: string, length: number): string {
  const characters = Array.from(text);
  return characters.length > length ? `${characters.slice(0, length).join("")}…` : text;
}

export function senderOf(direction: string): "You" | "Support" {
  return direction === "out" ? "You" : "Support";
}

const timeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

/** The local date and time of the message; its service text when the core could not read it. */
export function messageTime(message: Pick<SupportMessage, "createdAtMs" | "created_at">): string {
  return typeof message.createdAtMs === "number" ? timeFormat.format(new Date(message.createdAtMs)) : (message.created_at ?? "");
}

/** The service's own message for a service error, else the fallback. */
export function failureText(error: unknown, fallback: string): string {
  if (error instanceof CallError && (typeof error.status === "number" || error.code === "network_error") && error.message) {
    return error.message;
  }
  return fallback;
}
