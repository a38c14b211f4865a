// The one place that speaks to the chart kit (KLineChart 9.8): it registers the
// `quillonLevel` overlay once, creates charts the way both chart views need them
// (touch, theme, UTC, candle-pane gap, date formatter, resize watchers), disposes
// them with every watcher, and reapplies the theme to every live chart whenever
// the document root's data-theme changes.

import { dispose, init, registerOverlay, type Chart, type DeepPartial, type Styles } from "klinecharts";
import { readTokens } from "../../frame/theme";

export const LEVEL_OVERLAY = "quillonLevel";
export const CANDLE_PANE = "candle_pane";
const PANE_GAP = 0.08;
/** How far a level's label keeps from the pane's right edge, past its background's padding. */
const LEVEL_LABEL_INSET = 8;
/** The height a label needs above its line. */
const LEVEL_LABEL_ROOM = 20;

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const two = (n: number) => String(n).padStart(2, "0");

/**
 * The kit's date formatter, in UTC: month and year for the tooltip and the
 * crosshair (types 0 and 1); the kit's format text filled in for the x-axis (type 2).
 */
export function formatChartDate(_format: unknown, timestamp: number, text: string, type: number): string {
  const date = new Date(timestamp);
  const year = String(date.getUTCFullYear());
  if (type !== 2) return `${MONTHS[date.getUTCMonth()]} ${year}`;
  return text
    .replace("YYYY", year)
    .replace("MM", two(date.getUTCMonth() + 1))
    .replace("DD", two(date.getUTCDate()))
    .replace("HH", two(date.getUTCHours()))
    .replace("mm", two(date.getUTCMinutes()));
}

interface LevelData {
  label?: string;
}

let levelRegistered = false;

/** Registers `quillonLevel` with the kit; later calls do nothing. */
export function registerLevelOverlay(): void {
  if (levelRegistered) return;
  levelRegistered = true;
  registerOverlay({
    name: LEVEL_OVERLAY,
    totalStep: 2,
    needDefaultPointFigure: true,
    needDefaultXAxisFigure: true,
    needDefaultYAxisFigure: true,
    createPointFigures: ({ overlay, coordinates, bounding, precision }) => {
      if (coordinates.length === 0) return [];
      const { y } = coordinates[0];
      const value = overlay.points[0]?.value;
      const price = typeof value === "number" ? value.toFixed(precision.price) : "";
      const label = (overlay.extendData as LevelData | null | undefined)?.label;
      const text = label ? `${label} ${price}` : price;
      // Right-aligned inside the pane, by the price axis, whatever the level's point.
      const right = Math.max(0, bounding.width - LEVEL_LABEL_INSET);
      return [
        { type: "line", attrs: { coordinates: [{ x: 0, y }, { x: bounding.width, y }] } },
        // Above its line, or below it when the line runs along the pane's top edge.
        { type: "text", ignoreEvent: true, attrs: { x: right, y, text, align: "right", baseline: y < LEVEL_LABEL_ROOM ? "top" : "bottom" } },
      ];
    },
  });
}

const THEME_TOKENS = ["line-soft", "buy", "sell", "line", "faint", "raised", "text"] as const;

/** The kit styles of the current theme, from the colour tokens. */
export function chartThemeStyles(): DeepPartial<Styles> {
  const t = readTokens(THEME_TOKENS);
  const axis = { axisLine: { color: t.line }, tickLine: { color: t.line }, tickText: { color: t.faint } };
  const crossLine = {
    line: { color: t.faint },
    text: { color: t.text, backgroundColor: t.raised, borderColor: t.raised },
  };
  return {
    grid: { horizontal: { color: t["line-soft"] }, vertical: { show: false } },
    candle: {
      bar: {
        upColor: t.buy,
        downColor: t.sell,
        upBorderColor: t.buy,
        downBorderColor: t.sell,
        upWickColor: t.buy,
        downWickColor: t.sell,
      },
      priceMark: { last: { upColor: t.buy, downColor: t.sell } },
      tooltip: { showRule: "follow_cross" as never },
    },
    xAxis: axis,
    yAxis: axis,
    crosshair: { horizontal: crossLine, vertical: crossLine },
  };
}

export function applyChartTheme(chart: Chart): void {
  chart.setStyles(chartThemeStyles());
}

export interface KitChart {
  readonly chart: Chart;
  /** Refits the chart to its container. */
  resize(): void;
  /** Removes the watchers and destroys the chart; safe to call twice. */
  dispose(): void;
}

const live = new Set<Chart>();
let themeWatch: MutationObserver | null = null;

function watchTheme(): void {
  if (themeWatch || typeof MutationObserver === "undefined") return;
  themeWatch = new MutationObserver(() => {
    for (const chart of [...live]) applyChartTheme(chart);
  });
  themeWatch.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
}

function unwatchTheme(): void {
  if (live.size > 0 || !themeWatch) return;
  themeWatch.disconnect();
  themeWatch = null;
}

/**
 * Creates a chart in the container; null when the kit cannot. With `watchContainer`
 * it also refits whenever the container changes size (the window's resizes always);
 * `onResize` hears each refit.
 */
export function createKitChart(
  container: HTMLElement,
  options: { watchContainer?: boolean; onResize?: () => void } = {},
): KitChart | null {
  registerLevelOverlay();
  container.classList.add("kit-chart");
  const chart = init(container);
  if (!chart) return null;
  applyChartTheme(chart);
  chart.setTimezone("UTC");
  chart.setPaneOptions({ id: CANDLE_PANE, gap: { top: PANE_GAP, bottom: PANE_GAP } });
  chart.setCustomApi({ formatDate: formatChartDate });
  const refit = () => {
    chart.resize();
    options.onResize?.();
  };
  window.addEventListener("resize", refit);
  const observer =
    options.watchContainer && typeof ResizeObserver !== "undefined" ? new ResizeObserver(refit) : null;
  observer?.observe(container);
  live.add(chart);
  watchTheme();
  let gone = false;
  return {
    chart,
    resize: refit,
    dispose() {
      if (gone) return;
      gone = true;
      window.removeEventListener("resize", refit);
      observer?.disconnect();
      live.delete(chart);
      unwatchTheme();
      dispose(container);
    },
  };
}

/** How many charts are live (for tests and diagnostics). */
export function liveChartCount(): number {
  return live.size;
}
