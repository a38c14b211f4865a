import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, test } from "vitest";
import { Channel, type CallMessage, type Reply } from "../../bridge/channel";
import type { SignalRobot, SignalsState, SubscribeControlState } from "../../bridge/signals";
import { SignalsScreen } from "./SignalsScreen";
import { SubscribeControl } from "./SubscribeControl";

const root = document.createElement("div");
document.body.append(root);
afterEach(() => render(null, root));

function fakeCore() {
  const calls: CallMessage[] = [];
  const source = new Channel({
    post: async (message: CallMessage): Promise<Reply> => {
      calls.push(message);
      return { ok: true, value: null };
    },
  });
  return { calls, source, methods: () => calls.map((call) => call.method).filter((m) => m !== "state.get") };
}

function robot(sku: string, name: string, more: Partial<SignalRobot> = {}): SignalRobot {
  // The accent colour is a token name here: the page's sources carry no colours.
  return {
    sku,
    name,
    description: `About ${name}`,
    icon: "ti-robot",
    accentColor: "var(--blue)",
    signalsPerDay: null,
    ...more,
  };
}

const LOADED: SignalsState = {
  status: "loaded",
  error: null,
  robots: [
    robot("bot-boom-spike", "Boom Spike", { signalsPerDay: 8, icon: "ti-trending-up" }),
    robot("bot-trend-rider", "Trend Rider"),
  ],
  subscribed: [],
  controls: {},
};

async function mount(source: Channel, state?: Partial<SignalsState>) {
  await act(async () => render(<SignalsScreen source={source} />, root));
  if (state) await show(source, state);
}

async function show(source: Channel, state: Partial<SignalsState>) {
  await act(async () => source.receive({ state: "signals", value: { ...LOADED, ...state } }));
}

function card(name: string): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>('[role="group"]')].find(
    (group) => document.getElementById(group.getAttribute("aria-labelledby") ?? "")?.textContent === name,
  );
  if (!found) throw new Error(`no card "${name}" in: ${root.textContent}`);
  return found;
}

describe("SignalsScreen", () => {
  test("opens the board on mount, shows loading, and closes it on unmount", async () => {
    const core = fakeCore();
    await mount(core.source);
    expect(core.methods()).toEqual(["signals.open"]);
    expect(root.querySelector('[role="status"]')!.textContent).toBe("Loading signals…");
    await show(core.source, { status: "notLoaded", robots: [] });
    expect(root.querySelector('[role="status"]')).not.toBeNull();
    await act(async () => render(null, root));
    expect(core.methods()).toEqual(["signals.open", "signals.close"]);
  });

  test("a failed catalogue is an alert whose Retry loads again", async () => {
    const core = fakeCore();
    await mount(core.source, { status: "failed", error: "Injected failure", robots: [] });
    const alert = root.querySelector('[role="alert"]')!;
    expect(alert.textContent).toContain("Could not load signals - check your connection and try again.");
    expect(alert.textContent).not.toContain("Injected failure");
    await act(async () => [...alert.querySelectorAll("button")].find((b) => b.textContent === "Retry")!.click());
    expect(core.methods()).toEqual(["signals.open", "signals.retry"]);
  });

  test("loaded: a card per robot, named by it, with the signals line only when the rate is known", async () => {
    const core = fakeCore();
    await mount(core.source, {});
    expect(root.querySelector("h1")!.textContent).toBe("My Signals");
    const boom = card("Boom Spike");
    expect(boom.textContent).toContain("8 signals per day");
    expect(boom.querySelector(".ti-trending-up")).not.toBeNull();
    expect(boom.textContent).toContain("About Boom Spike");
    expect(boom.style.getPropertyValue("--robot-accent")).toBe("var(--blue)");
    expect(card("Trend Rider").textContent).not.toContain("signals per day");
    expect(card("Trend Rider").querySelector(".ti-bell")).toBeNull();

    await act(async () => card("Boom Spike").querySelector("button")!.click());
    expect(core.calls.at(-1)).toMatchObject({ method: "signals.subscribe", params: { sku: "bot-boom-spike" } });
  });

  test("no signal robot: the heading and a muted line, no card", async () => {
    const core = fakeCore();
    await mount(core.source, { robots: [] });
    expect(root.querySelector("h1")!.textContent).toBe("My Signals");
    expect(root.textContent).toContain("No signal robots are available yet.");
    expect(root.querySelector('[role="group"]')).toBeNull();
  });

  test("service texts are shown as text, never as markup", async () => {
    const core = fakeCore();
    await mount(core.source, {
      robots: [robot("bot-x", "<b>Bold</b>", { description: "<img src=x onerror=alert(1)>" })],
      controls: { "bot-x": { state: "error", error: "<i>No such bot</i>" } },
    });
    expect(card("<b>Bold</b>")).toBeTruthy();
    expect(root.querySelector("b, img, .signals__card i:not(.ti)")).toBeNull();
    expect(root.textContent).toContain("<i>No such bot</i>");
  });
});

describe("SubscribeControl", () => {
  const cases: [string, SubscribeControlState | undefined, string[], string, boolean, string | null][] = [
    ["idle (no state yet)", undefined, [], "Subscribe to Telegram signals", false, null],
    ["loading", { state: "loading", error: null }, [], "Getting link…", true, null],
    ["polling", { state: "polling", error: null }, [], "Waiting for Telegram…", true, null],
    ["error", { state: "error", error: "No such bot" }, [], "Subscribe to Telegram signals", false, "No such bot"],
    ["subscribed", { state: "idle", error: null }, ["bot-a"], "Subscribed to signals ✓", true, null],
  ];
  test.each(cases)("%s", async (_name, control, subscribed, label, disabled, error) => {
    const core = fakeCore();
    await act(async () =>
      render(<SubscribeControl sku="bot-a" subscribed={subscribed} control={control} source={core.source} />, root),
    );
    const buttons = root.querySelectorAll("button");
    expect(buttons).toHaveLength(1);
    expect(buttons[0].textContent).toBe(label);
    expect(buttons[0].disabled).toBe(disabled);
    expect(buttons[0].querySelector(".ti-brand-telegram") !== null).toBe(label !== "Subscribed to signals ✓");
    expect(root.querySelector('[role="alert"]')?.textContent ?? null).toBe(error);
  });
});
