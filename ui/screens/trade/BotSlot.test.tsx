import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, test } from "vitest";
import type { BotProviderState, BotSnapshot } from "../../bridge/bot";
import { Channel, type CallMessage, type Reply } from "../../bridge/channel";
import { BotSlot } from "./BotSlot";

const root = document.createElement("div");
document.body.append(root);
afterEach(() => render(null, root));

const ZAVU = {
  sku: "bot-zavu-vazidada",
  name: "Zavu Vazidada",
  description: "Trend and recovery ladder",
  icon: "ti-robot",
  accentColor: "var(--blue)",
  strategyType: "vizu_recovery",
  params: {},
};
const MODELS = [
  {
    type: "vizu_recovery",
    label: "Zavu",
    params: [
      { name: "direction", label: "Direction", kind: "enum", minimum: null, choices: ["auto", "up", "down"], default: "auto" },
      { name: "baseStake", label: "Base stake", kind: "float", minimum: 0.01, choices: [], default: 1 },
    ],
  },
];

function fakeCore() {
  const calls: CallMessage[] = [];
  const answers: Record<string, unknown> = {
    "bot.runnable": [ZAVU],
    "bots.models": MODELS,
    "market.catalogue": { symbols: [{ code: "BOOM500", label: "Boom 500", spikes: "up", avg: 500 }, { code: "CRASH1000", label: "Crash 1000", spikes: "down", avg: 1000 }] },
  };
  const source = new Channel({
    post: async (message: CallMessage): Promise<Reply> => {
      calls.push(message);
      return { ok: true, value: (answers[message.method] ?? null) as never };
    },
  });
  return { calls, source, sent: (method: string) => calls.filter((call) => call.method === method) };
}

function snapshot(more: Partial<BotSnapshot>): BotSnapshot {
  return {
    sku: "bot-zavu-vazidada",
    name: "Zavu Vazidada",
    strategyType: "vizu_recovery",
    symbol: { code: "BOOM500", label: "Boom 500", spikes: "up", avg: 500 },
    params: {},
    state: "running",
    pl: -1.5,
    plText: "-$1.50",
    trades: [],
    tradeCount: 0,
    activity: [{ time: 1_700_000_000_000, msg: "Buy 1 USD @ ×300 (contract 1001)", kind: "info" }],
    blocked: false,
    blockedReason: null,
    pausedAt: null,
    reconciled: false,
    ...more,
  };
}

async function show(source: Channel, state: Partial<BotProviderState>, broker: unknown = { auth: { is_virtual: true } }) {
  await act(async () => {
    source.receive({ state: "bot", value: { active: null, savedConfig: null, lastBot: null, ...state } });
    source.receive({ state: "brokerSession", value: broker });
  });
}

const card = () => root.querySelector<HTMLElement>('[aria-label="Bot"]')!;
const button = (name: string) =>
  [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === name) as HTMLButtonElement | undefined;

describe("BotCard", () => {
  test.each([
    ["paused, reconciling", { state: "paused", reconciled: false }, "Connection lost - reconciling trades…", false, "badge amber"],
    ["paused, reconciled", { state: "paused", reconciled: true }, "Reconnected - trades reconciled, ready to resume", true, "badge amber"],
    ["running ladder", { state: "running" }, "Attached to Boom 500 · P/L -$1.50", false, "badge green"],
    ["monitor blocked", { strategyType: "session_guard", blocked: true, blockedReason: "Max sessions reached (1/1)" }, "Max sessions reached (1/1)", false, "badge green"],
    ["monitor watching", { strategyType: "session_guard" }, "Watching your manual sessions today.", false, "badge green"],
    ["spike robot", { strategyType: "spike_pro_auto", params: { symbols: ["BOOM500", "CRASH500"] }, state: "cooldown" }, "Watching 2 symbol(s) · P/L -$1.50", false, "badge amber"],
    ["refused start", { state: "idle" }, "Attached to Boom 500", false, "badge red"],
  ] as const)("%s", async (_label, more, line, resume, badge) => {
    const core = fakeCore();
    await act(async () => render(<BotSlot source={core.source} />, root));
    await show(core.source, { active: snapshot(more as Partial<BotSnapshot>) });
    expect(card().textContent).toContain(line);
    expect(card().querySelector('[aria-label="Bot state"]')!.className).toBe(badge);
    expect(button("Resume") !== undefined).toBe(resume);
    expect(card().querySelector('[aria-label="Bot activity"]')!.textContent).toContain("contract 1001");
  });

  test("Resume and Stop go to the core", async () => {
    const core = fakeCore();
    await act(async () => render(<BotSlot source={core.source} />, root));
    await show(core.source, { active: snapshot({ state: "paused", reconciled: true }) });
    await act(async () => button("Resume")!.click());
    await act(async () => button("Stop")!.click());
    expect(core.sent("bot.resume")).toHaveLength(1);
    expect(core.sent("bot.stop")).toHaveLength(1);
  });

  test("with no bot running: the last outcome and Run a bot", async () => {
    const core = fakeCore();
    await act(async () => render(<BotSlot source={core.source} />, root));
    await show(core.source, {
      active: snapshot({ state: "stopped" }),
      lastBot: { name: "Zavu Vazidada", reason: "Stopped from Trade screen", pl: 2, plText: "$2.00" },
    });
    expect(card().textContent).toContain("Zavu Vazidada: Stopped from Trade screen · P/L $2.00");
    expect(button("Stop")).toBeUndefined();
    expect(button("Run a bot")).toBeDefined();
  });
});

describe("RunBotDialog", () => {
  async function openDialog(core: ReturnType<typeof fakeCore>, state: Partial<BotProviderState>, broker?: unknown) {
    await act(async () => render(<BotSlot source={core.source} />, root));
    await show(core.source, state, broker);
    await act(async () => button("Run a bot")!.click());
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    return root.querySelector<HTMLElement>('[role="dialog"]')!;
  }

  test("pre-fills from the saved configuration and starts the bot with the typed form", async () => {
    const core = fakeCore();
    const dialog = await openDialog(core, {
      savedConfig: {
        sku: "bot-zavu-vazidada",
        name: "Zavu Vazidada",
        strategyType: "vizu_recovery",
        params: { direction: "down", baseStake: 2.5 },
        symbol: { code: "CRASH1000", label: "Crash 1000", spikes: "down", avg: 1000 },
        sessionLimits: { target: 0, limit: 5 },
        simulated: true,
        wallet: "demo",
        confirmedReal: false,
      },
    });
    expect(dialog.querySelector<HTMLSelectElement>("#bot-param-direction")!.value).toBe("down");
    expect(dialog.querySelector<HTMLInputElement>("#bot-param-baseStake")!.value).toBe("2.5");
    expect(dialog.querySelector<HTMLInputElement>("#run-bot-limit")!.value).toBe("5");
    expect(dialog.textContent).not.toContain("I confirm this bot trades real money");
    await act(async () => button("Start bot")!.click());
    expect(core.sent("bot.attach")[0].params).toEqual({
      sku: "bot-zavu-vazidada",
      symbol: "CRASH1000",
      params: { direction: "down", baseStake: 2.5 },
      sessionLimits: { target: 0, limit: 5 },
      confirmedReal: false,
    });
  });

  test("a real account must confirm before Start bot", async () => {
    const core = fakeCore();
    const dialog = await openDialog(core, {}, { auth: { is_virtual: false } });
    expect(button("Start bot")!.disabled).toBe(true);
    const confirm = [...dialog.querySelectorAll("label")].find((l) => l.textContent?.includes("I confirm this bot trades real money"))!;
    await act(async () => confirm.querySelector("input")!.click());
    await act(async () => button("Start bot")!.click());
    expect(core.sent("bot.attach")[0].params).toMatchObject({ confirmedReal: true, sessionLimits: { target: 0, limit: 0 } });
  });
});
