// The page's theme: "dark" (the default) or "light", written as the data-theme
// attribute of the document root, which switches the tokens of tokens.css. The
// choice itself lives in the core (the broker session's `theme`); this module
// follows whatever source it is given, lets code that draws by hand (the chart) read
// the tokens' current values, and tells listeners when the theme changes.

import type { Channel, Unlisten } from "../bridge/channel";

export type Theme = "dark" | "light";

export const DEFAULT_THEME: Theme = "dark";

/** Any value other than "light" reads as the default, dark. */
export function themeFrom(value: unknown): Theme {
  return value === "light" ? "light" : DEFAULT_THEME;
}

type ThemeListener = (theme: Theme) => void;
const listeners = new Set<ThemeListener>();

/** The theme the document shows now. */
export function currentTheme(root: HTMLElement = document.documentElement): Theme {
  return themeFrom(root.getAttribute("data-theme"));
}

/**
 * Shows a theme: sets data-theme on the root and, when that changed what the page
 * shows, tells every listener. Answers the theme shown.
 */
export function applyTheme(value: unknown, root: HTMLElement = document.documentElement): Theme {
  const theme = themeFrom(value);
  const before = root.getAttribute("data-theme");
  if (before === theme) return theme;
  root.setAttribute("data-theme", theme);
  // The first setting shows what the page already showed when it is the default.
  if (themeFrom(before) === theme) return theme;
  for (const listener of [...listeners]) {
    try {
      listener(theme);
    } catch (error) {
      console.error("theme listener failed:", error);
    }
  }
  return theme;
}

/** Calls the listener after every change of the theme; the result stops it. */
export function onThemeChange(listener: ThemeListener): Unlisten {
  const entry: ThemeListener = (theme) => listener(theme);
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

/**
 * A token's current value, such as readToken("buy") for --buy, as the element (the
 * root by default) sees it; empty when the token is unknown.
 */
export function readToken(name: string, element: Element = document.documentElement): string {
  const property = name.startsWith("--") ? name : `--${name}`;
  return getComputedStyle(element).getPropertyValue(property).trim();
}

/** Several tokens at once, by name without the leading dashes. */
export function readTokens<Name extends string>(names: readonly Name[], element?: Element): Record<Name, string> {
  const out = {} as Record<Name, string>;
  for (const name of names) out[name] = readToken(name, element);
  return out;
}

/** Where the theme choice comes from: its value now, and its later values. */
export interface ThemeSource {
  current(): Promise<unknown>;
  subscribe(listener: (value: unknown) => void): Unlisten;
}

/**
 * Shows the source's current theme, then follows its changes. Resolves once the
 * current theme is shown (the default when the source fails), so that the page can
 * paint its first screen in the stored theme.
 */
export async function followTheme(source: ThemeSource, root: HTMLElement = document.documentElement): Promise<Unlisten> {
  let changed = false;
  const stop = source.subscribe((value) => {
    changed = true;
    applyTheme(value, root);
  });
  let value: unknown;
  try {
    value = await source.current();
  } catch {
    value = undefined;
  }
  // A change that arrived while asking is newer than the answer.
  if (!changed) applyTheme(value, root);
  return stop;
}

/** The theme kept in the core's broker session snapshot (`brokerSession.theme`). */
export function brokerSessionTheme(source: Channel): ThemeSource {
  const themeOf = (snapshot: unknown) =>
    snapshot !== null && typeof snapshot === "object" ? (snapshot as { theme?: unknown }).theme : undefined;
  return {
    current: async () => themeOf(await source.fetchState("brokerSession")),
    subscribe: (listener) => source.watchState("brokerSession", (snapshot) => listener(themeOf(snapshot))),
  };
}
