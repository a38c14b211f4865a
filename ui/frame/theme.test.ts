import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { Channel, type CallMessage, type Reply } from "../bridge/channel";
import tokensCss from "./tokens.css?raw";
import {
  applyTheme,
  brokerSessionTheme,
  currentTheme,
  followTheme,
  onThemeChange,
  readToken,
  readTokens,
  type ThemeSource,
} from "./theme";

// The colour tokens every screen may name, in both themes.
const colourTokens = [
  "bg",
  "surface",
  "raised",
  "line",
  "line-soft",
  "text",
  "muted",
  "faint",
  "amber",
  "amber-dim",
  "buy",
  "buy-dim",
  "sell",
  "sell-dim",
  "blue",
  "blue-dim",
  "on-buy",
  "on-sell",
  "on-amber",
] as const;

/** The declarations of the rule whose selector list is exactly `selector`. */
function declarations(selector: string): Map<string, string> {
  const escaped = selector.replace(/[[\]"().*]/g, "\\$&").replace(/,\s*/g, ",\\s*");
  const block = tokensCss.match(new RegExp(`(?:^|\\n)${escaped}\\s*\\{([^}]*)\\}`));
  const out = new Map<string, string>();
  for (const [, name, value] of (block?.[1] ?? "").matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) out.set(name, value.trim());
  return out;
}

const root = document.documentElement;
let style: HTMLStyleElement;

beforeEach(() => {
  style = document.createElement("style");
  style.textContent = tokensCss;
  document.head.append(style);
  root.removeAttribute("data-theme");
});
afterEach(() => style.remove());

describe("tokens", () => {
  test("every colour token has a value in the dark and in the light theme, and they differ", () => {
    const dark = declarations(':root,\n[data-theme="dark"]');
    const light = declarations('[data-theme="light"]');
    for (const name of colourTokens) {
      expect(dark.get(`--${name}`), `dark --${name}`).toMatch(/^#[0-9a-f]{6}$/);
      expect(light.get(`--${name}`), `light --${name}`).toMatch(/^#[0-9a-f]{6}$/);
    }
    expect(colourTokens.filter((name) => dark.get(`--${name}`) === light.get(`--${name}`))).toEqual([]);
    expect(dark.get("--violet")).toBeTruthy();
    expect(light.get("--violet")).toBeTruthy();
  });

  test("are read at run time from the theme the document shows", () => {
    const dark = declarations(':root,\n[data-theme="dark"]');
    const light = declarations('[data-theme="light"]');
    expect(readToken("buy")).toBe(dark.get("--buy"));
    applyTheme("light");
    expect(readTokens(["buy", "--bg"] as const)).toEqual({ buy: light.get("--buy"), "--bg": light.get("--bg") });
    expect(readToken("radius")).toBe("8px");
    expect(readToken("no-such-token")).toBe("");
  });
});

describe("applying a theme", () => {
  test("writes data-theme on the root; anything but light reads as dark", () => {
    expect(currentTheme()).toBe("dark");
    const cases: [unknown, string][] = [
      ["light", "light"],
      ["dark", "dark"],
      ["LIGHT", "dark"],
      [undefined, "dark"],
      [null, "dark"],
      [1, "dark"],
    ];
    for (const [value, shown] of cases) {
      expect(applyTheme(value)).toBe(shown);
      expect(root.getAttribute("data-theme")).toBe(shown);
    }
  });

  test("announces each change once, and not the first setting of the default", () => {
    const heard: string[] = [];
    const stop = onThemeChange((theme) => heard.push(theme));
    applyTheme("dark");
    applyTheme("light");
    applyTheme("light");
    applyTheme("sepia");
    stop();
    applyTheme("light");
    expect(heard).toEqual(["light", "dark"]);
  });

  test("a failing listener does not keep the others from hearing", () => {
    const heard: string[] = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const stops = [
      onThemeChange(() => {
        throw new Error("boom");
      }),
      onThemeChange((theme) => heard.push(theme)),
    ];
    applyTheme("light");
    stops.forEach((stop) => stop());
    error.mockRestore();
    expect(heard).toEqual(["light"]);
  });
});

/** A theme source whose answer the test releases. */
function manualSource() {
  let answer!: (value: unknown) => void;
  let fail!: (error: Error) => void;
  let listener: ((value: unknown) => void) | undefined;
  const source: ThemeSource = {
    current: () =>
      new Promise((resolve, reject) => {
        answer = resolve;
        fail = reject;
      }),
    subscribe: (next) => {
      listener = next;
      return () => (listener = undefined);
    },
  };
  return { source, answer: (v: unknown) => answer(v), fail: (e: Error) => fail(e), push: (v: unknown) => listener?.(v) };
}

describe("following a source", () => {
  test("shows nothing until the stored theme is known, then shows it and follows changes", async () => {
    const manual = manualSource();
    const following = followTheme(manual.source);
    expect(root.hasAttribute("data-theme")).toBe(false);
    manual.answer("light");
    const stop = await following;
    expect(currentTheme()).toBe("light");
    manual.push("dark");
    expect(currentTheme()).toBe("dark");
    stop();
    manual.push("light");
    expect(currentTheme()).toBe("dark");
  });

  test("a change that arrives while asking wins over the older answer", async () => {
    const manual = manualSource();
    const following = followTheme(manual.source);
    manual.push("light");
    manual.answer("dark");
    await following;
    expect(currentTheme()).toBe("light");
  });

  test("a failing source leaves the default theme", async () => {
    const manual = manualSource();
    const following = followTheme(manual.source);
    manual.fail(new Error("no core"));
    await following;
    expect(root.getAttribute("data-theme")).toBe("dark");
  });

  test("the broker session's snapshot is the source: asked once, then followed", async () => {
    const calls: CallMessage[] = [];
    const channel = new Channel({
      async post(message): Promise<Reply> {
        calls.push(message);
        return { ok: true, value: { theme: "light", nav: "dashboard" } };
      },
    });
    await followTheme(brokerSessionTheme(channel));
    expect(calls.map((call) => [call.method, call.params])).toEqual([["state.get", { name: "brokerSession" }]]);
    expect(currentTheme()).toBe("light");
    channel.receive({ state: "brokerSession", value: { theme: "dark" } });
    expect(currentTheme()).toBe("dark");
    channel.receive({ state: "brokerSession", value: null });
    expect(currentTheme()).toBe("dark");
  });
});
