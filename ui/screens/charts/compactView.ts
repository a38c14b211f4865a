// CompactView drives the compact chart: one kit chart for as long as the chart is
// shown, one-minute candles of the host's symbol, and the host's price levels
// (entry, take profit, stop loss) as locked `quillonLevel` overlays. Levels are kept
// by id: a change of the list removes the lines whose id left it and draws the new
// ids. A symbol change clears the candles and every line, then draws the current
// levels again, whichever of the two changed first.

import type { Chart } from "klinecharts";
import type { PriceSource } from "../../bridge/market";
import { readToken } from "../../frame/theme";
import { feedChart, type BindChart, type ChartFeed, type FrameClock } from "./chartFeed";
import { createKitChart, LEVEL_OVERLAY, type KitChart } from "./kit";

export interface ChartLevel {
  id: string;
  price: number;
  color: string;
  label: string;
}

export const COMPACT_GRANULARITY = 60;
const LEVEL_GROUP = "levels";

export interface CompactViewEvents {
  onPrice?(close: number): void;
  onLoading?(loading: boolean): void;
}

export class CompactView {
  private readonly kit: KitChart | null;
  private feed: ChartFeed | null = null;
  private readonly drawn = new Set<string>();
  private levels: readonly ChartLevel[] = [];
  private symbol: string | null = null;
  private source: PriceSource | null = null;
  private paused = false;
  private disposed = false;

  constructor(
    container: HTMLElement,
    private readonly events: CompactViewEvents = {},
    private readonly deps: { bind?: BindChart; frames?: FrameClock } = {},
  ) {
    this.kit = createKitChart(container, { watchContainer: true });
  }

  private get chart(): Chart | null {
    return this.disposed ? null : (this.kit?.chart ?? null);
  }

  /** Shows a symbol from a source: the simulator with "sim". */
  show(symbol: string, source: PriceSource): void {
    const chart = this.chart;
    if (!chart || (symbol === this.symbol && source === this.source)) return;
    const first = this.symbol === null;
    this.symbol = symbol;
    this.source = source;
    this.feed?.close();
    this.feed = null;
    if (!first) {
      chart.clearData();
      chart.removeOverlay({ groupId: LEVEL_GROUP });
      this.drawn.clear();
      chart.setStyles({ yAxis: { type: "normal" as never } });
    }
    if (!this.paused) this.follow(chart, symbol, source);
    this.drawLevels();
  }

  /**
   * Leaves the stream while the chart's page is hidden (its candles stay); resume()
   * joins it again, and the core's answer brings the candles up to date at once.
   */
  pause(): void {
    this.paused = true;
    this.feed?.close();
    this.feed = null;
  }

  resume(): void {
    this.paused = false;
    const chart = this.chart;
    if (chart && !this.feed && this.symbol !== null && this.source !== null) this.follow(chart, this.symbol, this.source);
  }

  private follow(chart: Chart, symbol: string, source: PriceSource): void {
    this.feed = feedChart(
      chart,
      symbol,
      COMPACT_GRANULARITY,
      source,
      { onLastClose: (close) => this.events.onPrice?.(close), onLoading: (loading) => this.events.onLoading?.(loading) },
      this.deps,
    );
  }

  setLevels(levels: readonly ChartLevel[]): void {
    this.levels = levels;
    this.drawLevels();
  }

  private drawLevels(): void {
    const chart = this.chart;
    if (!chart) return;
    const wanted = new Set(this.levels.map((level) => level.id));
    for (const id of [...this.drawn]) {
      if (wanted.has(id)) continue;
      chart.removeOverlay(id);
      this.drawn.delete(id);
    }
    const labelColour = readToken("level-label");
    for (const level of this.levels) {
      if (this.drawn.has(level.id)) continue;
      let id: unknown = null;
      try {
        id = chart.createOverlay({
          id: level.id,
          name: LEVEL_OVERLAY,
          groupId: LEVEL_GROUP,
          lock: true,
          points: [{ timestamp: chart.getDataList().at(-1)?.timestamp, value: level.price }],
          extendData: { label: level.label },
          styles: {
            line: { style: "dashed" as never, size: 1, color: level.color },
            text: { color: labelColour, backgroundColor: level.color, borderColor: level.color },
          },
        });
      } catch {
        id = null;
      }
      if (typeof id === "string") this.drawn.add(level.id);
    }
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.feed?.close();
    this.kit?.dispose();
  }
}
