// ChartView drives one chart of the chart view: one symbol and one period. It
// restores the drawings stored for them, feeds candles, shows the enabled
// indicators once per chart, runs the drawing tools and stores every change of
// the drawings, and draws the automatic levels. The screen makes a new ChartView
// at every symbol or period change and disposes the old one; after dispose nothing
// it owns touches the kit again.

import type { Chart, OverlayCreate, OverlayEvent } from "klinecharts";
import { channel } from "../../bridge/channel";
import { setChartDrawings, type ChartDrawing, type ChartSettings, type IndicatorId, type PeriodId } from "../../bridge/chart";
import type { PriceSource } from "../../bridge/market";
import { readTokens } from "../../frame/theme";
import { autoLevels, levelLabel } from "./autoLevels";
import { feedChart, type BindChart, type ChartFeed, type FrameClock } from "./chartFeed";
import { CANDLE_PANE, createKitChart, LEVEL_OVERLAY, type KitChart } from "./kit";
import type { IconName } from "../../frame/icons";

export interface Period {
  id: PeriodId;
  label: string;
  granularity: number;
}

export const PERIODS: readonly Period[] = [
  { id: "1m", label: "1m", granularity: 60 },
  { id: "5m", label: "5m", granularity: 300 },
  { id: "15m", label: "15m", granularity: 900 },
  { id: "1h", label: "1h", granularity: 3600 },
];

export type ToolId = "cursor" | "horizontalStraightLine" | "segment" | "rayLine" | "fibonacciLine" | "priceChannelLine";

export interface Tool {
  id: ToolId;
  icon: IconName;
  title: string;
}

export const TOOLS: readonly Tool[] = [
  { id: "cursor", icon: "pointer", title: "Cursor" },
  { id: "horizontalStraightLine", icon: "minus", title: "Horizontal line" },
  { id: "segment", icon: "slash", title: "Trendline" },
  { id: "rayLine", icon: "arrow-narrow-right", title: "Ray" },
  { id: "fibonacciLine", icon: "percentage", title: "Fibonacci retracement" },
  { id: "priceChannelLine", icon: "ruler-2", title: "Price channel" },
];

export interface Indicator {
  id: IndicatorId;
  label: string;
  pane: "main" | "sub";
}

export const INDICATORS: readonly Indicator[] = [
  { id: "MA", label: "Moving Average", pane: "main" },
  { id: "EMA", label: "Exp. Moving Average", pane: "main" },
  { id: "BOLL", label: "Bollinger Bands", pane: "main" },
  { id: "RSI", label: "RSI", pane: "sub" },
  { id: "MACD", label: "MACD", pane: "sub" },
];

export const SUB_PANE_HEIGHT = 120;
export const MIN_SUB_PANE_HEIGHT = 56;
/** The share of the chart's height the sub-panes take together, at most: the candles keep the rest. */
const SUB_PANES_SHARE = 0.45;

/**
 * How tall each of `subPanes` indicator panes is on a chart `chartHeight` px tall: the
 * usual height while it fits, less on short windows so the candle pane keeps the larger
 * part, never below a readable minimum (the page scrolls before the candles vanish).
 */
export function subPaneHeight(chartHeight: number, subPanes: number): number {
  if (subPanes <= 0 || !(chartHeight > 0)) return SUB_PANE_HEIGHT;
  const share = Math.floor((chartHeight * SUB_PANES_SHARE) / subPanes);
  return Math.max(MIN_SUB_PANE_HEIGHT, Math.min(SUB_PANE_HEIGHT, share));
}
export const AUTO_DRAW_INTERVAL_MS = 30_000;
const USER_GROUP = "user";
const AUTO_GROUP = "auto";

/** What the chart shows, as the kit reports it: for the chart's text alternative. */
export interface ChartSummary {
  lastClose: number | null;
  indicators: string[];
  drawings: string[];
  levels: Array<{ label: string; price: number }>;
}

export interface ChartViewEvents {
  onLastClose?(close: number): void;
  onLoading?(loading: boolean): void;
  onSource?(source: PriceSource): void;
  onTool?(tool: ToolId): void;
  onSummary?(summary: ChartSummary): void;
}

export interface ChartViewDeps {
  bind?: BindChart;
  frames?: FrameClock;
  saveDrawings?(symbol: string, period: PeriodId, drawings: ChartDrawing[]): Promise<unknown>;
  log?(message: string): void;
  now?(): number;
}

const defaultLog = (message: string) => {
  channel()
    .call("app.log", { level: "warn", message })
    .catch(() => console.warn(message));
};

const recordOf = (overlay: OverlayEvent["overlay"]): ChartDrawing => {
  const record: ChartDrawing = {
    id: overlay.id,
    name: overlay.name,
    points: overlay.points.map((point) => ({ ...point })),
    styles: overlay.styles ?? undefined,
  };
  if (overlay.extendData !== undefined && overlay.extendData !== null) record.extendData = overlay.extendData;
  return record;
};

export class ChartView {
  private readonly kit: KitChart | null;
  private readonly feed: ChartFeed | null = null;
  private drawings: ChartDrawing[] = [];
  private readonly shown = new Map<IndicatorId, string>();
  private loaded = false;
  private inProgress: string | null = null;
  private activeTool: ToolId = "cursor";
  private lastAutoRun: number | null = null;
  private lastClose: number | null = null;
  private disposed = false;
  private readonly save: NonNullable<ChartViewDeps["saveDrawings"]>;
  private readonly log: (message: string) => void;
  private readonly now: () => number;
  private container: HTMLElement | null = null;

  constructor(
    container: HTMLElement,
    private readonly symbol: string,
    private readonly period: PeriodId,
    stored: readonly ChartDrawing[],
    private settings: ChartSettings,
    private readonly events: ChartViewEvents = {},
    deps: ChartViewDeps = {},
  ) {
    this.save = deps.saveDrawings ?? ((s, p, d) => setChartDrawings(s, p, d));
    this.log = deps.log ?? defaultLog;
    this.now = deps.now ?? (() => Date.now());
    this.kit = createKitChart(container, { onResize: () => this.fitPanes() });
    if (!this.kit) return;
    this.container = container;
    this.restore(stored);
    const granularity = PERIODS.find((p) => p.id === period)?.granularity ?? PERIODS[0].granularity;
    this.feed = feedChart(
      this.chart!,
      symbol,
      granularity,
      "account",
      {
        onLastClose: (close) => this.closed(close),
        onLoading: (loading) => {
          this.events.onLoading?.(loading);
          if (!loading) this.showIndicators();
        },
        onReplaced: () => this.showIndicators(),
      },
      deps,
    );
    void this.feed.ready.then((source) => {
      if (source && !this.disposed) this.events.onSource?.(source);
    });
    if (settings.autoDraw) this.autoDraw();
    this.report();
  }

  private get chart(): Chart | null {
    return this.disposed ? null : (this.kit?.chart ?? null);
  }

  get tool(): ToolId {
    return this.activeTool;
  }

  /** The stored drawings of this chart, in drawing order. */
  get storedDrawings(): readonly ChartDrawing[] {
    return this.drawings;
  }

  // Drawings

  private callbacks(): Pick<OverlayCreate, "onDrawEnd" | "onPressedMoveEnd" | "onRemoved"> {
    return {
      onDrawEnd: (event) => {
        if (this.disposed) return false;
        this.keep(recordOf(event.overlay));
        if (this.inProgress === event.overlay.id) this.inProgress = null;
        this.setTool("cursor");
        return false;
      },
      onPressedMoveEnd: (event) => {
        if (!this.disposed) this.keep(recordOf(event.overlay));
        return false;
      },
      onRemoved: (event) => {
        if (this.disposed) return false;
        const before = this.drawings.length;
        this.drawings = this.drawings.filter((drawing) => drawing.id !== event.overlay.id);
        if (this.drawings.length !== before) this.store();
        return false;
      },
    };
  }

  /** Creates an overlay; the kit's failure (null, or a throw) answers null. */
  private tryOverlay(create: OverlayCreate): { id: string | null; error?: unknown } {
    try {
      const id = this.chart?.createOverlay(create);
      return { id: typeof id === "string" ? id : null };
    } catch (error) {
      return { id: null, error };
    }
  }

  private restore(stored: readonly ChartDrawing[]): void {
    const kept: ChartDrawing[] = [];
    for (const drawing of stored) {
      const { id, error } = this.tryOverlay({
        id: drawing.id,
        name: drawing.name,
        groupId: USER_GROUP,
        // Placed by time: the candle indexes of another session mean nothing here.
        points: drawing.points.map(({ timestamp, value }) => ({ timestamp, value })),
        extendData: drawing.extendData,
        styles: (drawing.styles ?? undefined) as OverlayCreate["styles"],
        ...this.callbacks(),
      });
      if (id === null) {
        this.log(`Dropping unrestorable drawing ${JSON.stringify(drawing)}: ${String(error ?? "the chart refused it")}`);
      } else {
        kept.push(drawing);
      }
    }
    this.drawings = kept;
    if (kept.length !== stored.length) this.store();
  }

  private keep(record: ChartDrawing): void {
    const at = this.drawings.findIndex((drawing) => drawing.id === record.id);
    this.drawings = at >= 0 ? this.drawings.map((d, i) => (i === at ? record : d)) : [...this.drawings, record];
    this.store();
  }

  private store(): void {
    this.save(this.symbol, this.period, this.drawings).catch((error: unknown) =>
      this.log(`Could not store the chart drawings: ${String(error)}`),
    );
    this.report();
  }

  private setTool(tool: ToolId): void {
    this.activeTool = tool;
    this.events.onTool?.(tool);
  }

  /** Starts a drawing with the tool ("cursor" only cancels the one in progress). */
  chooseTool(tool: ToolId): void {
    if (!this.chart) return;
    this.cancelDrawing();
    if (tool === "cursor") return;
    const color = this.settings.drawColor;
    const { id } = this.tryOverlay({
      name: tool,
      groupId: USER_GROUP,
      styles: {
        line: { color, size: this.settings.lineSize },
        point: { color, borderColor: color, activeColor: color, activeBorderColor: color },
      },
      ...this.callbacks(),
    });
    if (id === null) return;
    this.inProgress = id;
    this.setTool(tool);
  }

  /** Removes the drawing in progress, if any, and makes the cursor active. */
  cancelDrawing(): void {
    if (!this.chart) return;
    const pending = this.inProgress;
    this.inProgress = null;
    if (pending !== null) this.chart.removeOverlay(pending);
    if (this.activeTool !== "cursor") this.setTool("cursor");
  }

  removeLastDrawing(): void {
    const last = this.drawings.at(-1);
    if (!this.chart || !last) return;
    this.drawings = this.drawings.slice(0, -1);
    this.chart.removeOverlay(last.id);
    this.store();
  }

  clearDrawings(): void {
    if (!this.chart) return;
    this.drawings = [];
    this.inProgress = null;
    this.chart.removeOverlay({ groupId: USER_GROUP });
    if (this.activeTool !== "cursor") this.setTool("cursor");
    this.store();
  }

  // Settings: colour and width apply to drawings started afterwards.

  applySettings(settings: ChartSettings): void {
    const wasAuto = this.settings.autoDraw;
    this.settings = settings;
    if (!this.chart) return;
    if (this.loaded) this.showIndicators();
    if (settings.autoDraw && !wasAuto) this.autoDraw();
    if (!settings.autoDraw && wasAuto) {
      this.chart.removeOverlay({ groupId: AUTO_GROUP });
      this.report();
    }
  }

  /** Shows the enabled indicators that are not shown and removes the others, once loaded. */
  private showIndicators(): void {
    const chart = this.chart;
    if (!chart) return;
    this.loaded = true;
    for (const [id, paneId] of [...this.shown]) {
      if (this.settings.indicators.includes(id)) continue;
      if (paneId === CANDLE_PANE) chart.removeIndicator(CANDLE_PANE, id);
      else chart.removeIndicator(paneId);
      this.shown.delete(id);
    }
    for (const id of this.settings.indicators) {
      if (this.shown.has(id)) continue;
      const indicator = INDICATORS.find((i) => i.id === id);
      if (!indicator) continue;
      const paneId =
        indicator.pane === "main"
          ? chart.createIndicator(id, true, { id: CANDLE_PANE })
          : chart.createIndicator(id, false, { height: SUB_PANE_HEIGHT });
      if (paneId) this.shown.set(id, indicator.pane === "main" ? CANDLE_PANE : paneId);
    }
    this.fitPanes();
    this.report();
  }

  /** Gives the sub-panes their share of the chart's current height. */
  private fitPanes(): void {
    const chart = this.chart;
    if (!chart || !this.container) return;
    const subPanes = [...this.shown.values()].filter((paneId) => paneId !== CANDLE_PANE);
    const height = subPaneHeight(this.container.clientHeight, subPanes.length);
    for (const id of subPanes) chart.setPaneOptions({ id, height });
  }

  // Automatic levels

  private closed(close: number): void {
    this.events.onLastClose?.(close);
    if (close === this.lastClose) return;
    this.lastClose = close;
    if (this.settings.autoDraw) this.autoDraw();
    else this.report();
  }

  private autoDraw(): void {
    const chart = this.chart;
    if (!chart) return;
    const now = this.now();
    if (this.lastAutoRun !== null && now - this.lastAutoRun < AUTO_DRAW_INTERVAL_MS) return this.report();
    this.lastAutoRun = now;
    chart.removeOverlay({ groupId: AUTO_GROUP });
    const candles = chart.getDataList();
    const found = autoLevels(candles);
    const colours = readTokens(["level-resistance", "level-support", "level-label"]);
    const level = (kind: "R" | "S", rank: number, price: number, touches: number, colour: string) =>
      this.tryOverlay({
        id: `auto-${kind}-${rank}`,
        name: LEVEL_OVERLAY,
        groupId: AUTO_GROUP,
        lock: true,
        points: [{ timestamp: candles.at(-1)?.timestamp, value: price }],
        extendData: { label: levelLabel(kind, rank, touches) },
        styles: {
          line: { style: "dashed" as never, size: 1, color: colour },
          text: { color: colours["level-label"], backgroundColor: colour, borderColor: colour },
        },
      });
    found.resistance.forEach((c, k) => level("R", k, c.avgPrice, c.touches.length, colours["level-resistance"]));
    found.support.forEach((c, k) => level("S", k, c.avgPrice, c.touches.length, colours["level-support"]));
    if (found.fib) {
      this.tryOverlay({
        id: "auto-fib",
        name: "fibonacciLine",
        groupId: AUTO_GROUP,
        lock: true,
        points: [found.fib.from, found.fib.to].map((p) => ({ dataIndex: p.index, timestamp: p.timestamp, value: p.price })),
        styles: { line: { style: "dashed" as never } },
      });
    }
    this.report();
  }

  // What the chart shows

  summary(): ChartSummary {
    const chart = this.chart;
    const out: ChartSummary = { lastClose: null, indicators: [], drawings: [], levels: [] };
    if (!chart) return out;
    const last = chart.getDataList().at(-1);
    out.lastClose = last ? last.close : null;
    for (const indicator of INDICATORS) {
      const paneId = this.shown.get(indicator.id);
      if (paneId && chart.getIndicatorByPaneId(paneId, indicator.id)) out.indicators.push(indicator.label);
    }
    for (const drawing of this.drawings) {
      const overlay = chart.getOverlayById(drawing.id);
      if (overlay) out.drawings.push(TOOLS.find((tool) => tool.id === overlay.name)?.title ?? overlay.name);
    }
    for (const kind of ["R", "S"] as const) {
      for (let rank = 0; ; rank++) {
        const overlay = chart.getOverlayById(`auto-${kind}-${rank}`);
        const price = overlay?.points[0]?.value;
        if (!overlay || typeof price !== "number") break;
        out.levels.push({ label: (overlay.extendData as { label: string }).label, price });
      }
    }
    return out;
  }

  private report(): void {
    if (!this.disposed) this.events.onSummary?.(this.summary());
  }

  get isLoaded(): boolean {
    return this.loaded;
  }

  /** Leaves the binding, removes the watchers and destroys the chart. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.feed?.close();
    this.kit?.dispose();
  }
}
