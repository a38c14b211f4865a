// What the frame shows, as text: the navigation items, the masked login id, the
// avatar's initials, balances and badge wording. Pure functions of the snapshots'
// values, which are read defensively (a snapshot is data from another process).

import type { IconName } from "./icons";

export type NavId = "dashboard" | "trade" | "positions" | "charts" | "signals" | "reviews" | "support" | "account";

export interface NavItem {
  id: NavId;
  label: string;
  /** The icon font's glyph name, without the "ti-" prefix. */
  icon: IconName;
}

/** The sidebar's items, in their order; the labels double as the top bar's title. */
export const NAV_ITEMS: readonly NavItem[] = [
  { id: "dashboard", label: "Dashboard", icon: "layout-dashboard" },
  { id: "trade", label: "Trade", icon: "arrows-exchange" },
  { id: "positions", label: "Positions", icon: "layout-list" },
  { id: "charts", label: "Charts", icon: "chart-candle" },
  { id: "signals", label: "Signals", icon: "speakerphone" },
  { id: "reviews", label: "Reviews", icon: "star" },
  { id: "support", label: "Support", icon: "headset" },
  { id: "account", label: "Account", icon: "user-circle" },
];

/** The navigation item a `nav` value names; anything unknown reads as the Dashboard. */
export function navFrom(value: unknown): NavItem {
  return NAV_ITEMS.find((item) => item.id === value) ?? NAV_ITEMS[0];
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/**
 * A login id as shown until revealed: whole up to 3 characters; up to 7 the first
 * two (or fewer), stars, and the last one; from 8 the first four, five stars and the
 * last two. Anything but text reads as empty.
 */
export function maskLoginId(value: unknown): string {
  const id = text(value);
  const length = id.length;
  if (length >= 8) return `${id.slice(0, 4)}*****${id.slice(-2)}`;
  const head = Math.min(2, length);
  const tail = length > head ? 1 : 0;
  return id.slice(0, head) + "*".repeat(length - head - tail) + id.slice(length - tail);
}

/**
 * Two upper-case initials: the first letters of the name's first and last words (its
 * first two letters when it is one word), else the login id's first two characters,
 * else "Q".
 */
export function initials(name: unknown, loginid: unknown): string {
  const words = text(name).trim().split(/\s+/).filter(Boolean);
  if (words.length > 1) return (firstChar(words[0]) + firstChar(words[words.length - 1])).toUpperCase();
  if (words.length === 1) return [...words[0]].slice(0, 2).join("").toUpperCase();
  const id = text(loginid).trim();
  if (id) return [...id].slice(0, 2).join("").toUpperCase();
  return "Q";
}

const firstChar = (word: string) => [...word][0] ?? "";

const money = new Intl.NumberFormat(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** "$1,234.50" in the locale's grouping, "-$5.00" below zero; null when the value is not a finite number. */
export function balanceText(value: unknown): string | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  const shown = money.format(Math.abs(value));
  // A balance that rounds to zero shows no sign.
  return value < 0 && shown !== money.format(0) ? `-$${shown}` : `$${shown}`;
}

/** A whole count above zero, else 0 (absent, negative or not a number). */
export function countFrom(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

/** What a count badge says to assistive technology: "12 unread messages", "1 unread message". */
export function countWords(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}
