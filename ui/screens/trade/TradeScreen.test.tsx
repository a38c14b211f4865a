import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, test, vi } from "vitest";
import { Channel, type CallMessage, type Reply } from "../../bridge/channel";
import type { OrderFormState, TradeState } from "../../bridge/trade";
import { OFFLINE_WITHOUT_NETWORK, TradeScreen } from "./TradeScreen";

vi.mock("../charts/CompactChart", () => ({
  CompactChart: ({ symbol, synthetic, levels }: { symbol: string; synthetic: boolean; levels: { id: string }[] }) => (
    <div data-testid="chart" data-symbol={symbol} data-synthetic={String(synthetic)} data-levels={levels.map((l) => l.id).join(",")} />
  ),
}));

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
  const sent = (method: string) => calls.filter((call) => call.method === method).map((call) => call.params);
  return { calls, source, sent };
}

const FORM: OrderFormState = {
  lots: "0.10",
  count: "5",
  stakeText: "5.80",
  target: "11.50",
  limit: "17.50",
  tpEach: "",
  slEach: "",
  noTarget: false,
  riskAck: false,
  unit: "Currency",
  manualOverride: false,
  currency: "USD",
  advanced: false,
  multipliers: [100, 200],
  multiplier: 100,
  stake: 5.8,
  slPlaceholder: "Auto: $3.50",
  overrideHints: {},
  fullStakeRisk: false,
  riskText: "",
  warnings: ["Loss limit too tight for 0.10 lots x 5 trades - minimum effective limit is $0.05. Raise the limit or reduce size."],
  refusal: null,
  quickLots: [
    { lots: 0.1, label: "0.10", highlighted: true, disabled: false, title: "" },
    { lots: 1, label: "1.00", highlighted: false, disabled: true, title: "Balance too low" },
  ],
  rows: [{ label: "Profit per point", value: "$0.50 total · $0.10/trade" }],
  breakdownOpen: false,
  breakdown: { lines: [[{ text: "0.10 lots × " }, { number: 5800, decimals: 2 }]] },
  notOfferedText: null,
  blockText: null,
  summary: "Placing 5 trades risking $17.50 total.",
  n: 5,
  canPlace: true,
  offline: false,
  validating: false,
  confirming: false,
  hint: "All trades … You are on a demo account.",
};

function state(more: Partial<TradeState> = {}, form: Partial<OrderFormState> = {}): TradeState {
  return {
    engine: "live",
    trades: [],
    anyLive: false,
    sessions: {},
    placing: false,
    question: null,
    reconcileNote: null,
    notOffered: [],
    demoSignal: null,
    form: { ...FORM, ...form },
    symbol: { code: "BOOM500", label: "Boom 500", spikes: "up", avg: 500 },
    price: 5800.5,
    priceAt: 1_700_000_000_000,
    tabs: [
      { code: "BOOM300N", label: "Boom 300", selected: false, active: false, up: true },
      { code: "BOOM500", label: "Boom 500", selected: true, active: true, up: false },
    ],
    levels: [{ id: "lvl-Entry:5800", price: 5800, color: "x", label: "Entry" }],
    spikeGap: null,
    confirm: null,
    demo: false,
    ...more,
  };
}

async function mount(source: Channel, value: TradeState, view: "trade" | "positions" = "trade") {
  await act(async () => source.receive({ state: "trade", value }));
  await act(async () => render(<TradeScreen view={view} source={source} />, root));
}

const publish = (source: Channel, value: TradeState) => act(async () => source.receive({ state: "trade", value }));
const byName = (role: string, name: string) =>
  [...root.querySelectorAll<HTMLElement>(role)].find((el) => (el.getAttribute("aria-label") ?? el.textContent)?.trim() === name)!;
const input = (label: string) =>
  [...root.querySelectorAll("label")].find((l) => l.querySelector("span")?.textContent === label)!.querySelector("input")!;

async function type(field: HTMLInputElement, text: string) {
  await act(async () => {
    field.value = text;
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("TradeScreen", () => {
  test("renders the snapshot and forwards tabs, quick lots and sides", async () => {
    const core = fakeCore();
    await mount(core.source, state());
    expect(root.querySelector('[aria-label="Price"]')!.textContent).toContain("5,800.50");
    expect(root.querySelector('[aria-label="Price"]')!.textContent).toContain("Spikes up · avg every 500 ticks");
    const chart = root.querySelector<HTMLElement>('[data-testid="chart"]')!;
    expect(chart.dataset.levels).toBe("lvl-Entry:5800");
    expect(chart.dataset.synthetic).toBe("false");
    expect(byName("button", "Boom 500").querySelector(".badge.red")!.textContent).toBe("Active");
    expect(root.querySelector('[aria-label="Bot"]')).not.toBeNull();
    expect(byName("button", "1.00").hasAttribute("disabled")).toBe(true);
    expect(byName("button", "1.00").title).toBe("Balance too low");
    expect(root.textContent).toContain("Loss limit too tight");

    await act(async () => byName("button", "Boom 300").click());
    await act(async () => byName("button", "0.10").click());
    await act(async () => byName("button", "Buy ×5").click());
    expect(core.sent("trade.selectSymbol")).toEqual([{ code: "BOOM300N" }]);
    expect(core.sent("trade.quickLot")).toEqual([{ lots: 0.1 }]);
    expect(core.sent("trade.place")).toEqual([{ side: "Buy" }]);

    await publish(core.source, state({}, { canPlace: false }));
    expect(byName("button", "Sell ×5").hasAttribute("disabled")).toBe(true);
  });

  test("typing is never lost to a late echo, and the core's own change replaces it", async () => {
    const core = fakeCore();
    await mount(core.source, state());
    const lots = input("Lots per trade");
    await type(lots, "0.1");
    await type(lots, "0.15");
    await publish(core.source, state({}, { lots: "0.1" }));  // the echo of the first keystroke
    expect(lots.value).toBe("0.15");
    await publish(core.source, state({}, { lots: "0.15" }));
    expect(lots.value).toBe("0.15");
    await publish(core.source, state({}, { lots: "0.50" }));  // an override rewrote the lots
    expect(lots.value).toBe("0.50");
    expect(core.sent("trade.setField")).toEqual([
      { field: "lots", value: "0.1" },
      { field: "lots", value: "0.15" },
    ]);
  });

  test("the confirmation dialog places only on Confirm", async () => {
    const core = fakeCore();
    const confirm = { side: "Buy" as const, busy: false, text: "Placing 5 Buy trades risking $17.50 total.", profitPerPoint: "Profit per point: $0.50" };
    await mount(core.source, state({ confirm }));
    const dialog = root.querySelector('[role="dialog"]')!;
    expect(dialog.textContent).toContain("Confirm real-money trade");
    expect(dialog.textContent).toContain("Profit per point: $0.50");
    await act(async () => byName("button", "Cancel").click());
    expect(core.calls.map((c) => c.method)).toContain("trade.cancelConfirm");
    expect(core.sent("trade.confirm")).toEqual([]);
    await act(async () => byName("button", "Confirm Buy").click());
    expect(core.sent("trade.confirm")).toEqual([{}]);
    await publish(core.source, state({ confirm: { ...confirm, busy: true } }));
    expect(byName("button", "Placing…").hasAttribute("disabled")).toBe(true);
  });

  test("breakdown toggle and help dialog", async () => {
    const core = fakeCore();
    await mount(core.source, state());
    const toggle = byName("button", "How was this calculated?");
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    await act(async () => toggle.click());
    expect(core.sent("trade.setBreakdownOpen")).toEqual([{ open: true }]);
    await publish(core.source, state({}, { breakdownOpen: true }));
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(root.querySelector("#sizing-breakdown")!.textContent).toContain("0.10 lots × 5,800.00");
    await act(async () => byName("button", "How sizing works").click());
    expect(root.querySelector('[role="dialog"]')!.textContent).toContain("Formula: dollars per point");
    await act(async () => byName("button", "Close").click());
    expect(root.querySelector('[role="dialog"]')).toBeNull();
  });

  test("offline: faded last known price and the banner for a missing network", async () => {
    const core = fakeCore();
    await act(async () => core.source.receive({ state: "brokerSession", value: { connectionState: "offline", browserOnline: false } }));
    await mount(core.source, state({}, { offline: true, canPlace: false }));
    expect(root.querySelector(".trade-price__value.stale")).not.toBeNull();
    expect(root.textContent).toContain("last known price - ");
    expect(root.querySelector('[role="alert"]')!.textContent).toBe(OFFLINE_WITHOUT_NETWORK);
    expect(byName("button", "Buy ×5").title).toBe("Unavailable offline");
  });

  test("the positions entry shows the positions slot in place of the layout", async () => {
    const core = fakeCore();
    await mount(core.source, state(), "positions");
    expect(root.querySelector('[aria-label="Positions"]')).not.toBeNull();
    expect(root.querySelector('[aria-label="Place trades"]')).toBeNull();
  });
});
