import { afterEach, describe, expect, test, vi } from "vitest";
import type { ChartHandlers, ChartSource } from "../../bridge/market";
import { CandleBatcher, endOfTask } from "./chartFeed";
import { CompactView, type ChartLevel } from "./compactView";
import { FakeChart } from "./fakeChart";
import { settle } from "./fakeCore";

vi.mock("klinecharts", () => import("./fakeChart"));
afterEach(() => FakeChart.reset());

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
  };
}

const candle = (minute: number, close: number) => ({ timestamp: minute * 60_000, open: 1, high: close, low: 1, close });

describe("update coalescing", () => {
  test("one kit update per frame: the latest for a candle time wins, a newer candle flushes the pending one", () => {
    const frames = manualFrames();
    const applied: Array<[number, number]> = [];
    const batcher = new CandleBatcher((c) => applied.push([c.timestamp / 60_000, c.close]), frames);
    batcher.push(candle(1, 10));
    batcher.push(candle(1, 11));
    batcher.push(candle(1, 12));
    expect(applied).toEqual([]);
    frames.run();
    expect(applied).toEqual([[1, 12]]);
    batcher.push(candle(1, 13));
    batcher.push(candle(2, 20)); // minute 1's last state is not lost
    batcher.push(candle(1, 99)); // older than the pending one: ignored
    batcher.push(candle(2, 21));
    expect(applied).toEqual([[1, 12], [1, 13]]);
    frames.run();
    expect(applied).toEqual([[1, 12], [1, 13], [2, 21]]);
    batcher.push(candle(3, 30));
    batcher.cancel();
    frames.run();
    expect(applied).toHaveLength(3);
  });

  test("by default one update per delivering task, before the next task runs; a cancel drops it", async () => {
    const applied: number[] = [];
    const batcher = new CandleBatcher((c) => applied.push(c.close), endOfTask());
    batcher.push(candle(1, 10));
    batcher.push(candle(1, 11));
    expect(applied).toEqual([]);
    await Promise.resolve();
    expect(applied).toEqual([11]);
    batcher.push(candle(1, 12));
    batcher.cancel();
    batcher.push(candle(1, 13));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(applied).toEqual([11, 13]);
  });
});

/** A compact chart whose bindings the test feeds by hand. */
function compact() {
  const frames = manualFrames();
  const bindings: Array<{ symbol: string; source: ChartSource; handlers: ChartHandlers; left: boolean }> = [];
  const prices: number[] = [];
  const view = new CompactView(
    document.createElement("div"),
    { onPrice: (close) => prices.push(close) },
    {
      frames,
      bind: async (symbol, _granularity, source, handlers) => {
        const binding = { symbol, source, handlers, left: false };
        bindings.push(binding);
        return { source: source === "sim" ? "sim" : "broker", leave: () => void (binding.left = true) };
      },
    },
  );
  return { view, chart: FakeChart.latest(), frames, bindings, prices };
}

const level = (id: string, price: number): ChartLevel => ({ id, price, color: "var(--level-entry)", label: id });

describe("CompactView", () => {
  test("onPrice hears every close while the kit gets one update per frame", () => {
    const { view, chart, frames, bindings, prices } = compact();
    view.show("BOOM500", "broker");
    const { handlers } = bindings[0];
    handlers.onUpdate({ kind: "replace", candles: [candle(1, 5)], lastClose: 5 });
    for (const close of [6, 7, 8]) handlers.onUpdate({ kind: "update", candle: candle(1, close), lastClose: close });
    expect(prices).toEqual([5, 6, 7, 8]);
    frames.run();
    expect(chart.calls.filter((call) => call === "updateData")).toHaveLength(1);
    expect(chart.data.at(-1)!.close).toBe(8);
  });

  test("the level diff follows ids, and a symbol change draws the current levels again whichever changed first", async () => {
    const { view, chart, bindings } = compact();
    view.show("BOOM500", "sim");
    view.setLevels([level("entry", 100), level("tp", 110)]);
    expect(chart.group("levels").map((o) => [o.id, o.points[0].value, o.lock])).toEqual([
      ["entry", 100, true],
      ["tp", 110, true],
    ]);
    const tp = chart.getOverlayById("tp");
    view.setLevels([level("tp", 110), level("sl", 90)]);
    expect(chart.group("levels").map((o) => o.id)).toEqual(["tp", "sl"]);
    expect(chart.getOverlayById("tp")).toBe(tp); // kept, not redrawn

    // Levels first, then the symbol.
    view.setLevels([level("entry-2", 200)]);
    view.show("CRASH500", "sim");
    await settle();
    expect(bindings.map((b) => [b.symbol, b.left])).toEqual([
      ["BOOM500", true],
      ["CRASH500", false],
    ]);
    expect(chart.calls).toContain("clearData");
    expect(chart.yAxisType).toBe("normal");
    expect(chart.group("levels").map((o) => o.id)).toEqual(["entry-2"]);

    // The symbol first, then the levels.
    view.show("BOOM1000", "sim");
    expect(chart.group("levels").map((o) => o.id)).toEqual(["entry-2"]);
    view.setLevels([level("entry-3", 300)]);
    expect(chart.group("levels").map((o) => o.id)).toEqual(["entry-3"]);
    // A level the kit refuses is tried again at the next change.
    FakeChart.refuse.set("quillonLevel", "throw");
    view.setLevels([level("entry-3", 300), level("x", 1)]);
    FakeChart.refuse.clear();
    view.setLevels([level("entry-3", 300), level("x", 1)]);
    expect(chart.group("levels").map((o) => o.id)).toEqual(["entry-3", "x"]);
  });

  test("after dispose the binding is left and nothing reaches the kit", async () => {
    const { view, chart, bindings } = compact();
    view.show("BOOM500", "broker");
    view.dispose();
    await settle();
    expect(bindings[0].left).toBe(true);
    view.setLevels([level("late", 1)]);
    view.show("CRASH500", "broker");
    bindings[0].handlers.onUpdate({ kind: "replace", candles: [candle(1, 5)], lastClose: 5 });
    expect(chart.disposed).toBe(true);
    expect(bindings).toHaveLength(1);
  });

  test("paused, it leaves the stream and keeps its candles; a symbol chosen meanwhile is joined on resume", async () => {
    const { view, chart, frames, bindings } = compact();
    view.show("BOOM500", "broker");
    bindings[0].handlers.onUpdate({ kind: "replace", candles: [candle(1, 5)], lastClose: 5 });
    view.pause();
    await settle();
    expect(bindings[0].left).toBe(true);
    bindings[0].handlers.onUpdate({ kind: "update", candle: candle(1, 6), lastClose: 6 });
    frames.run();
    expect(chart.data.at(-1)!.close).toBe(5);

    view.show("CRASH500", "broker");
    expect(bindings).toHaveLength(1); // no stream while paused
    view.resume();
    view.resume(); // once is enough
    await settle();
    expect(bindings.map((b) => [b.symbol, b.left])).toEqual([
      ["BOOM500", true],
      ["CRASH500", false],
    ]);
  });
});
