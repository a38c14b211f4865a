// The page side of the chart view's stored settings. The page owns what a drawing
// record means (the chart kit's overlay); the core keeps the records per symbol and
// period so that they survive restarts, and checks only their outline.

import { channel, type Channel } from "./channel";

export type IndicatorId = "MA" | "EMA" | "BOLL" | "RSI" | "MACD";
export type PeriodId = "1m" | "5m" | "15m" | "1h";

export interface ChartSettings {
  /** Enabled indicators in the order of enabling. */
  indicators: IndicatorId[];
  autoDraw: boolean;
  /** The drawing colour, one of the seven of the colour menu. */
  drawColor: string;
  /** Line width in pixels, 1 to 4. */
  lineSize: number;
}

export interface DrawingPoint {
  timestamp?: number;
  dataIndex?: number;
  value?: number;
}

/** One stored drawing: the chart kit's overlay record. */
export interface ChartDrawing {
  id: string;
  name: string;
  points: DrawingPoint[];
  extendData?: unknown;
  styles?: unknown;
}

export const DEFAULT_CHART_SETTINGS: ChartSettings = {
  indicators: [],
  autoDraw: false,
  drawColor: "",
  lineSize: 1,
};

export const chartSettings = (ch: Channel = channel()) => ch.call<ChartSettings>("chart.settings");

/** Changes some settings; resolves with all of them after the change. */
export const setChartSettings = (change: Partial<ChartSettings>, ch: Channel = channel()) =>
  ch.call<ChartSettings>("chart.setSettings", change);

export const chartDrawings = (symbol: string, period: PeriodId, ch: Channel = channel()) =>
  ch.call<ChartDrawing[]>("chart.drawings", { symbol, period });

export const setChartDrawings = (symbol: string, period: PeriodId, drawings: ChartDrawing[], ch: Channel = channel()) =>
  ch.call<null>("chart.setDrawings", { symbol, period, drawings });
