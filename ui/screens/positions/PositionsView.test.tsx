import { render } from "preact";
import { act } from "preact/test-utils";
import { useState } from "preact/hooks";
import { afterEach, describe, expect, test } from "vitest";
import { Channel, type CallMessage, type Reply } from "../../bridge/channel";
import type { HistoryView, PositionsState, PositionRow } from "../../bridge/positions";
import { PositionsView, type PositionsTabId } from "./PositionsView";
import { fixed, price, signed } from "./format";

const root = document.createElement("div");
document.body.append(root);
afterEach(() => render(null, root));

function fakeCore(historyAnswer: (period: string) => HistoryView = () => HISTORY) {
  const calls: CallMessage[] = [];
  const source = new Channel({
    post: async (message: CallMessage): Promise<Reply> => {
      calls.push(message);
      if (message.method === "positions.history") {
        return { ok: true, value: historyAnswer((message.params as { period: string }).period) };
      }
      return { ok: true, value: null };
    },
  });
  const called = (method: string) => calls.filter((call) => call.method === method).map((call) => call.params);
  return { calls, source, called };
}

const trade = (id: number, pl: number, more: Partial<PositionRow> = {}): PositionRow => ({
  id,
  symbolCode: "BOOM500",
  symbolLabel: "Boom 500",
  side: "Buy",
  stake: 5.8,
  pl,
  entryPrice: 1234.5,
  currentPrice: null,
  ...more,
});

// The example account: balance 1000, two live trades of 5.80 at -1.00 and +0.50.
const EXAMPLE: PositionsState = {
  currency: "USD",
  balance: 1000,
  equity: 999.5,
  margin: 11.6,
  freeMargin: 987.9,
  marginLevel: 8616.379310344828,
  runningPl: -0.5,
  liveCount: 2,
  trades: [trade(11, -1, { currentPrice: 1236.25 }), trade(12, 0.5, { side: "Sell", symbolLabel: "Crash 500" })],
  offline: false,
  historyVersion: 1,
};

const IDLE: PositionsState = { ...EXAMPLE, equity: 1000, margin: null, freeMargin: null, marginLevel: null,
  runningPl: 0, liveCount: 0, trades: [] };

const HISTORY: HistoryView = {
  start: 0,
  sessions: [
    { time: Date.UTC(2026, 11, 15, 9, 5), symbol: "Boom 500", trades: 3, result: 2.5 },
    { time: Date.UTC(2026, 11, 14, 23, 59), symbol: "Crash 500", trades: 1, result: -1 },
  ],
  summary: { filled: 4, canceled: 0, total: 4, net: 1.5, balance: 1000, profit: 2.5, loss: -1 },
  deals: [],
  historyEmpty: false,
};

function Host({ source, start = "positions" }: { source: Channel; start?: PositionsTabId }) {
  const [tab, setTab] = useState<PositionsTabId>(start);
  return <PositionsView tab={tab} onTab={setTab} source={source} />;
}

async function mount(source: Channel, state: PositionsState, start: PositionsTabId = "positions") {
  await publish(source, state);
  await act(async () => render(<Host source={source} start={start} />, root));
  await settle();
}
// Lets the answers of the calls made so far arrive.
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const publish = (source: Channel, state: PositionsState) =>
  act(async () => source.receive({ state: "positions", value: state }));

/** Name → value of the name/value rows of a list ("Account", "Summary"). */
function rows(label: string): Record<string, string> {
  const list = root.querySelector(`dl[aria-label="${label}"]`);
  const out: Record<string, string> = {};
  list?.querySelectorAll("dd").forEach((dd) => {
    out[document.getElementById(dd.getAttribute("aria-labelledby") ?? "")?.textContent ?? ""] = dd.textContent ?? "";
  });
  return out;
}
const button = (name: string) =>
  [...root.querySelectorAll<HTMLButtonElement>("button")].find(
    (b) => (b.getAttribute("aria-label") ?? b.textContent)?.trim() === name,
  );
const click = async (element: Element | undefined) => {
  expect(element).toBeTruthy();
  await act(async () => (element as HTMLElement).click());
  await settle();
};
/** A tab of a tab list, by the list's and the tab's names. */
const tab = (list: string, name: string) =>
  [...root.querySelectorAll(`[aria-label="${list}"] [role="tab"]`)].find((t) => t.textContent === name);
const text = () => root.textContent ?? "";

describe("number formats (en-US)", () => {
  test.each([
    ["fixed 2 with grouping", fixed(8616.379310344828, 2, "en-US"), "8,616.38"],
    ["signed zero", signed(0, "en-US"), "+0.00"],
    ["signed negative zero", signed(-0, "en-US"), "+0.00"],
    ["signed negative", signed(-0.5, "en-US"), "-0.50"],
    ["signed positive", signed(1234.5, "en-US"), "+1,234.50"],
    ["unknown", fixed(null, 2, "en-US"), "—"],
    ["price", price(1234.5, "en-US"), "1,234.5000"],
  ])("%s", (_, got, want) => expect(got).toBe(want));
});

describe("positions tab", () => {
  test("shows the account figures, the running band and one row per live trade", async () => {
    const core = fakeCore();
    await mount(core.source, EXAMPLE);
    expect(rows("Account")).toEqual({
      Balance: "999.50",
      Margin: "11.60",
      "Free margin": "987.90",
      "Margin level (%)": "8,616.38",
    });
    const band = root.querySelector('[aria-label="Running P/L"]');
    expect(band?.textContent).toBe("Running P/L-0.50Positions2");
    expect(band?.classList.contains("down")).toBe(true);
    const row = button("Boom 500, buy $5.80, P/L -1.00");
    expect(row?.textContent).toContain("1,234.5000 → 1,236.2500");
    expect(button("Crash 500, sell $5.80, P/L +0.50")?.textContent).not.toContain("→");
  });

  test("without live trades only the Balance row shows; an unknown balance reads —", async () => {
    const core = fakeCore();
    await mount(core.source, IDLE);
    expect(rows("Account")).toEqual({ Balance: "1,000.00" });
    expect(text()).toContain("No open positions");
    expect(root.querySelector('[aria-label="Running P/L"]')).toBeNull();
    await publish(core.source, { ...IDLE, balance: null, equity: null });
    expect(rows("Account")).toEqual({ Balance: "—" });
  });

  test("a selected row opens its panel; Close Trade closes it and deselects", async () => {
    const core = fakeCore();
    await mount(core.source, EXAMPLE);
    const name = "Boom 500, buy $5.80, P/L -1.00";
    await click(button(name));
    expect(button(name)?.getAttribute("aria-pressed")).toBe("true");
    expect(root.querySelector('[aria-label="Selected position"]')?.textContent).toContain("Buy  ·  stake $5.80  ·  P/L -1.00");
    await click(button(name)); // a second click deselects
    expect(root.querySelector('[aria-label="Selected position"]')).toBeNull();

    await click(button(name));
    await click(button("Close Trade"));
    expect(core.called("trade.closeTrade")).toEqual([{ id: 11 }]);
    expect(button(name)?.getAttribute("aria-pressed")).toBe("false");

    await click(button("Crash 500, sell $5.80, P/L +0.50"));
    await click(button("View Chart"));
    expect(core.called("positions.viewChart")).toEqual([{ symbolCode: "BOOM500" }]);
  });

  test("offline, closing is disabled with its reason; the menu closes on a press outside", async () => {
    const core = fakeCore();
    await mount(core.source, { ...EXAMPLE, offline: true });
    await click(button("Boom 500, buy $5.80, P/L -1.00"));
    expect(button("Close Trade")?.disabled).toBe(true);
    expect(button("Close Trade")?.title).toBe("Unavailable offline");
    await click(button("Positions menu"));
    const item = root.querySelector<HTMLButtonElement>('[role="menuitem"]');
    expect(item?.textContent).toBe("Close all positions");
    expect(item?.disabled).toBe(true);
    expect(item?.title).toBe("Unavailable offline");

    await act(async () => {
      document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(root.querySelector('[role="menu"]')).toBeNull();

    // Online again, with no live trade: still disabled, without the offline reason.
    await publish(core.source, IDLE);
    await click(button("Positions menu"));
    expect(root.querySelector<HTMLButtonElement>('[role="menuitem"]')?.disabled).toBe(true);
    await publish(core.source, EXAMPLE);
    await click(root.querySelector('[role="menuitem"]') ?? undefined);
    expect(core.called("trade.closeAll")).toHaveLength(1);
    expect(root.querySelector('[role="menu"]')).toBeNull();
  });
});

describe("history tab", () => {
  test("lists sessions, orders and their summaries", async () => {
    const core = fakeCore();
    await mount(core.source, EXAMPLE, "history");
    expect(core.called("positions.history")).toEqual([{ period: "week" }]);
    expect(text()).toContain("3 trades");
    expect(text()).toContain("1 trade");
    expect(rows("Summary")).toEqual({ Profit: "+2.50", Loss: "-1.00", Net: "+1.50", Balance: "1,000.00" });
    expect(text()).toMatch(/12\/15, \d\d:05/); // two-digit month, day, hour and minute

    await click(tab("History view", "Orders"));
    expect(rows("Summary")).toEqual({ Filled: "4", Canceled: "0", Total: "4" });
    expect(text()).toContain("3 / 3 at market");
    expect(text()).toContain("FILLED");
  });

  test.each([
    ["Positions", { sessions: [] }, "No sessions in this period"],
    ["Orders", { sessions: [] }, "No orders in this period"],
    ["Deals", { deals: [], historyEmpty: true }, "Deal history accumulates as new trades close"],
    ["Deals", { deals: [], historyEmpty: false }, "No deals in this period"],
  ])("the empty %s list says so", async (sub, change, message) => {
    const core = fakeCore(() => ({ ...HISTORY, ...change }));
    await mount(core.source, EXAMPLE, "history");
    await click(tab("History view", sub));
    expect(text()).toContain(message);
  });

  test("deals show side, entry, stake, price and the out deal's profit; no sessions show 0.00", async () => {
    const deals = [
      { id: 7, entry: "out", symbolLabel: "Boom 500", side: "sell", stake: 5.8, price: null, time: 2, pl: -0.5 },
      { id: 7, entry: "in", symbolLabel: "Boom 500", side: "buy", stake: 5.8, price: 1234.5, time: 1, pl: null },
    ] as HistoryView["deals"];
    const summary = { filled: 0, canceled: 0, total: 0, net: 0, balance: 0, profit: null, loss: null };
    const core = fakeCore(() => ({ ...HISTORY, sessions: [], summary, deals }));
    await mount(core.source, EXAMPLE, "history");
    await click(tab("History view", "Deals"));
    const items = [...root.querySelectorAll('[aria-label="Deals"] li')].map((li) => li.textContent);
    expect(items[0]).toMatch(/^Boom 500, sell out\$5\.80 at —.*-0\.50$/);
    expect(items[1]).toMatch(/^Boom 500, buy in\$5\.80 at 1,234\.5000/);
    expect(rows("Summary")).toEqual({ Profit: "0.00", Loss: "0.00", Net: "+0.00", Balance: "0.00" });
  });

  test("another period's figures never show while the pressed period's answer is on its way", async () => {
    let answerToday: (reply: Reply) => void = () => undefined;
    const source = new Channel({
      post: (message: CallMessage): Promise<Reply> => {
        const period = (message.params as { period: string }).period;
        if (period === "today") return new Promise((resolve) => (answerToday = resolve));
        return Promise.resolve({ ok: true, value: HISTORY });
      },
    });
    await mount(source, EXAMPLE, "history");
    await click(tab("History view", "Orders"));
    expect(rows("Summary")).toEqual({ Filled: "4", Canceled: "0", Total: "4" });
    await click(button("Today"));
    expect(rows("Summary")).toEqual({});
    const today = { ...HISTORY, summary: { ...HISTORY.summary, filled: 3, total: 3 } };
    await act(async () => {
      answerToday({ ok: true, value: today });
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(rows("Summary")).toEqual({ Filled: "3", Canceled: "0", Total: "3" });
  });

  test("asks again on a period or version change, and starts over when History reopens", async () => {
    const core = fakeCore();
    await mount(core.source, EXAMPLE, "history");
    await click(button("Today"));
    expect(button("Today")?.getAttribute("aria-pressed")).toBe("true");
    expect(button("Week")?.getAttribute("aria-pressed")).toBe("false");
    await click(tab("History view", "Deals"));
    await publish(core.source, { ...EXAMPLE, historyVersion: 2 });
    expect(core.called("positions.history")).toEqual([{ period: "week" }, { period: "today" }, { period: "today" }]);

    await click(tab("Positions and history", "Positions"));
    await click(tab("Positions and history", "History"));
    expect(button("Week")?.getAttribute("aria-pressed")).toBe("true");
    const sub = [...root.querySelectorAll('[aria-label="History view"] [role="tab"]')];
    expect(sub.map((t) => t.getAttribute("aria-selected"))).toEqual(["true", "false", "false"]);
    expect(core.called("positions.history").at(-1)).toEqual({ period: "week" });
  });
});
