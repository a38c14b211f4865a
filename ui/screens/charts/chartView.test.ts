import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ChartDrawing, ChartSettings, PeriodId } from "../../bridge/chart";
import { bindChart } from "../../bridge/market";
import tokensCss from "../../frame/tokens.css?raw";
import { readToken } from "../../frame/theme";
import { ChartView, MIN_SUB_PANE_HEIGHT, SUB_PANE_HEIGHT, subPaneHeight, type ChartSummary, type ToolId } from "./chartView";
import { FakeChart } from "./fakeChart";
import { fakeCore, settle } from "./fakeCore";

vi.mock("klinecharts", () => import("./fakeChart"));

const style = document.createElement("style");
beforeEach(() => {
  style.textContent = tokensCss;
  document.head.append(style);
});
afterEach(() => {
  style.remove();
  FakeChart.reset();
});

const SETTINGS: ChartSettings = { indicators: [], autoDraw: false, drawColor: "", lineSize: 2 };

/** Frames that run only when the test says so. */
function manualFrames() {
  const waiting = new Map<number, () => void>();
  let next = 1;
  return {
    request: (callback: () => void) => (waiting.set(next, callback), next++),
    cancel: (handle: number) => void waiting.delete(handle),
    run() {
      const due = [...waiting.values()];
      waiting.clear();
      for (const callback of due) callback();
    },
    get pending() {
      return waiting.size;
    },
  };
}

/** A chart view on a fake kit and a fake core; the core's events are the test's to send. */
function open(
  options: { stored?: ChartDrawing[]; settings?: Partial<ChartSettings>; period?: PeriodId; container?: HTMLElement } = {},
) {
  const core = fakeCore({ "market.bindChart": () => ({ source: "sim" }) });
  const saves: Array<{ key: string; drawings: ChartDrawing[] }> = [];
  const logs: string[] = [];
  const tools: ToolId[] = [];
  const summaries: ChartSummary[] = [];
  const clock = { now: 1_000_000 };
  const frames = manualFrames();
  const view = new ChartView(
    options.container ?? document.createElement("div"),
    "BOOM500",
    options.period ?? "1m",
    options.stored ?? [],
    { ...SETTINGS, drawColor: readToken("draw-1"), ...options.settings },
    { onTool: (tool) => tools.push(tool), onSummary: (summary) => summaries.push(summary) },
    {
      bind: (symbol, granularity, source, handlers) => bindChart(symbol, granularity, source, handlers, core.channel),
      frames,
      saveDrawings: async (symbol, period, drawings) => {
        saves.push({ key: `${symbol}:${period}`, drawings: structuredClone(drawings) });
      },
      log: (message) => logs.push(message),
      now: () => clock.now,
    },
  );
  const chart = FakeChart.latest();
  const subscription = () => core.paramsOf("market.bindChart")[0]?.subscription;
  const send = (payload: Record<string, unknown>) => core.emit("market://chart", { subscription: subscription(), ...payload });
  const loading = (on: boolean) => core.emit("market://loading", { subscription: subscription(), loading: on });
  return { core, view, chart, saves, logs, tools, summaries, clock, frames, send, loading };
}

const candle = (minute: number, high: number, low: number) => ({
  timestamp: minute * 60_000,
  open: low,
  high,
  low,
  close: (high + low) / 2,
});

/** Two peaks near 1000 and troughs near 900: enough for one resistance and one support level. */
function zigzag() {
  const out: ReturnType<typeof candle>[] = [];
  const shape: Array<[number, number]> = [
    [950, 940], [960, 930], [970, 920], [1000, 910], [970, 920], [960, 930], [950, 900], [955, 935], [965, 940],
  ];
  for (let block = 0; block < 2; block++) {
    shape.forEach(([high, low], i) => out.push(candle(block * 9 + i + 1, high + block * 0.5, low + block * 0.5)));
  }
  return out;
}

const line = (id: string, minute: number, value: number): ChartDrawing => ({
  id,
  name: "segment",
  points: [
    { timestamp: minute * 60_000, dataIndex: 3, value },
    { timestamp: (minute + 2) * 60_000, dataIndex: 5, value: value + 1 },
  ],
});

describe("drawings", () => {
  test("an unrestorable drawing (null or throw) is dropped, logged, and the reduced list stored", () => {
    FakeChart.refuse.set("rayLine", "null");
    FakeChart.refuse.set("priceChannelLine", "throw");
    const kept = line("keep", 1, 10);
    const { chart, saves, logs } = open({
      stored: [{ ...kept }, { ...line("gone-null", 2, 11), name: "rayLine" }, { ...line("gone-throw", 3, 12), name: "priceChannelLine" }],
    });
    expect(chart.group("user").map((overlay) => overlay.id)).toEqual(["keep"]);
    // Restored by time: the stored candle indexes are not handed back to the kit.
    expect(chart.getOverlayById("keep")!.points).toEqual([
      { timestamp: 60_000, value: 10 },
      { timestamp: 180_000, value: 11 },
    ]);
    expect(saves).toEqual([{ key: "BOOM500:1m", drawings: [kept] }]);
    expect(logs).toHaveLength(2);
    expect(logs.every((message) => message.startsWith("Dropping unrestorable drawing"))).toBe(true);
  });

  test("nothing is stored when every drawing restores", () => {
    const { chart, saves } = open({ stored: [line("a", 1, 10), line("b", 2, 20)] });
    expect(chart.group("user")).toHaveLength(2);
    expect(saves).toEqual([]);
  });

  test("draw end, drag and removal write the right list under the symbol and period", () => {
    const { view, chart, saves, tools } = open({ stored: [line("old", 1, 10)], period: "5m" });
    view.chooseTool("segment");
    expect(tools).toEqual(["segment"]);
    const drawing = chart.group("user").find((overlay) => overlay.drawing)!;
    expect(drawing.styles).toMatchObject({ line: { size: 2 } });
    chart.finishDrawing(drawing.id, [{ timestamp: 120_000, dataIndex: 1, value: 5 }, { timestamp: 240_000, dataIndex: 3, value: 6 }]);
    expect(tools.at(-1)).toBe("cursor");
    expect(saves.at(-1)!.key).toBe("BOOM500:5m");
    expect(saves.at(-1)!.drawings.map((d) => d.id)).toEqual(["old", drawing.id]);

    chart.drag("old", [{ timestamp: 300_000, dataIndex: 4, value: 7 }]);
    expect(saves.at(-1)!.drawings[0].points).toEqual([{ timestamp: 300_000, dataIndex: 4, value: 7 }]);
    expect(saves.at(-1)!.drawings.map((d) => d.id)).toEqual(["old", drawing.id]); // moved in place

    view.removeLastDrawing();
    expect(chart.getOverlayById(drawing.id)).toBeNull();
    expect(saves.at(-1)!.drawings.map((d) => d.id)).toEqual(["old"]);
    // Removed by the kit itself (a user's delete): the record goes too.
    chart.removeOverlay("old");
    expect(saves.at(-1)!.drawings).toEqual([]);
    const writes = saves.length;
    view.clearDrawings();
    expect(saves).toHaveLength(writes + 1);
  });

  test("cancelling mid-drawing leaves no overlay and stores nothing", () => {
    const { view, chart, saves, tools } = open();
    view.chooseTool("rayLine");
    view.chooseTool("fibonacciLine"); // a new tool cancels the first drawing
    expect(chart.group("user")).toHaveLength(1);
    view.cancelDrawing();
    expect(chart.group("user")).toEqual([]);
    expect(tools).toEqual(["rayLine", "cursor", "fibonacciLine", "cursor"]);
    expect(saves).toEqual([]);
  });
});

describe("indicators", () => {
  test("created once per chart, even when the history arrives already loaded", async () => {
    const { chart, send, loading } = open({ settings: { indicators: ["MA", "RSI"] } });
    // A feed that was already running answers with its history and loading false at once.
    send({ kind: "replace", candles: zigzag(), lastClose: 950 });
    loading(false);
    await settle();
    send({ kind: "replace", candles: zigzag(), lastClose: 950 });
    loading(false);
    expect(chart.calls.filter((call) => call.startsWith("createIndicator"))).toEqual([
      "createIndicator MA",
      "createIndicator RSI",
    ]);
    expect(chart.indicators.map((i) => i.paneId)[0]).toBe("candle_pane");
  });

  test("none before the chart has loaded; a sub-pane is removed by its pane id, a main one by name", () => {
    const { view, chart, loading, summaries } = open();
    view.applySettings({ ...SETTINGS, indicators: ["MACD", "BOLL"] });
    expect(chart.indicators).toEqual([]);
    loading(false);
    const macdPane = chart.indicators.find((i) => i.name === "MACD")!.paneId;
    expect(summaries.at(-1)!.indicators).toEqual(["Bollinger Bands", "MACD"]);
    view.applySettings({ ...SETTINGS, indicators: ["BOLL"] });
    view.applySettings({ ...SETTINGS, indicators: [] });
    expect(chart.calls.filter((call) => call.startsWith("removeIndicator"))).toEqual([
      `removeIndicator ${macdPane}`,
      "removeIndicator candle_pane BOLL",
    ]);
    expect(chart.indicators).toEqual([]);
  });
});

describe("pane heights", () => {
  test.each([
    ["a tall chart: the usual height", 800, 2, SUB_PANE_HEIGHT],
    ["a short chart: the sub-panes share 45 %", 360, 2, 81],
    ["one sub-pane on a short chart", 360, 1, SUB_PANE_HEIGHT],
    ["a tiny chart: never below the minimum", 150, 2, MIN_SUB_PANE_HEIGHT],
    ["no height known yet", 0, 2, SUB_PANE_HEIGHT],
  ])("%s", (_name, height, panes, expected) => {
    expect(subPaneHeight(height, panes)).toBe(expected);
  });

  test("RSI and MACD on a short window leave the candles the larger part, and follow a resize", () => {
    const container = document.createElement("div");
    let height = 360;
    Object.defineProperty(container, "clientHeight", { get: () => height });
    const { chart, loading } = open({ container, settings: { indicators: ["RSI", "MACD"] } });
    loading(false);
    const heights = () => {
      const last = new Map(chart.paneOptions.filter((o) => o.id !== "candle_pane").map((o) => [o.id, o.height]));
      return chart.indicators.map((i) => last.get(i.paneId));
    };
    expect(heights()).toEqual([81, 81]);
    height = 800;
    window.dispatchEvent(new Event("resize"));
    expect(heights()).toEqual([SUB_PANE_HEIGHT, SUB_PANE_HEIGHT]);
  });
});

describe("automatic levels", () => {
  test("the 30-second rule: a run at creation with no candles counts", () => {
    const { chart, send, clock, summaries } = open({ settings: { autoDraw: true } });
    expect(chart.calls.filter((call) => call === "removeOverlay")).toHaveLength(1); // the run at creation
    clock.now += 10_000;
    send({ kind: "replace", candles: zigzag(), lastClose: 950 });
    expect(chart.group("auto")).toEqual([]);
    clock.now += 20_000;
    send({ kind: "update", candle: candle(19, 951, 949), lastClose: 950.5 });
    const levels = chart.group("auto");
    expect(levels.map((overlay) => overlay.id)).toEqual(["auto-R-0", "auto-S-0", "auto-fib"]);
    expect(levels[0]).toMatchObject({ name: "quillonLevel", lock: true, extendData: { label: "R1 · 2x" } });
    expect(levels[0].points[0].value).toBe(1000.25);
    expect(summaries.at(-1)!.levels).toEqual([
      { label: "R1 · 2x", price: 1000.25 },
      { label: "S1 · 1x", price: 900 }, // the second trough lacks three candles after it
    ]);
    // The same close again is no change of the last price; a new one within 30 s waits.
    clock.now += 40_000;
    chart.removeOverlay({ groupId: "auto" });
    send({ kind: "update", candle: candle(19, 951, 949), lastClose: 950.5 });
    expect(chart.group("auto")).toEqual([]);
  });

  test("switching auto-draw off removes the levels at once", () => {
    const { view, chart, send } = open();
    send({ kind: "replace", candles: zigzag(), lastClose: 950 });
    view.applySettings({ ...SETTINGS, autoDraw: true });
    expect(chart.group("auto").length).toBeGreaterThan(0);
    view.applySettings({ ...SETTINGS, autoDraw: false });
    expect(chart.group("auto")).toEqual([]);
  });
});

describe("dispose", () => {
  test("after dispose a theme change, a resize, a tool or a late event touches nothing, and the stream was left", async () => {
    const { view, chart, core, send, loading } = open({ settings: { autoDraw: true, indicators: ["RSI"] } });
    await settle();
    view.dispose();
    expect(chart.disposed).toBe(true);
    expect(core.paramsOf("market.leave")).toEqual([{ subscription: core.paramsOf("market.bindChart")[0].subscription }]);
    const calls = chart.calls.length;
    document.documentElement.setAttribute("data-theme", "light");
    await Promise.resolve();
    window.dispatchEvent(new Event("resize"));
    view.cancelDrawing();
    view.chooseTool("segment");
    send({ kind: "replace", candles: zigzag(), lastClose: 950 });
    loading(false);
    expect(chart.calls.length).toBe(calls);
    document.documentElement.removeAttribute("data-theme");
  });

  test("a view disposed before its binding is set up leaves it as soon as it is", async () => {
    const { view, core } = open();
    view.dispose();
    await settle();
    expect(core.paramsOf("market.leave")).toHaveLength(1);
  });
});
