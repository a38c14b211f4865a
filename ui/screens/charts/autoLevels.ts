// Automatic support and resistance levels and the Fibonacci span of a chart: pure
// chart analysis over the chart's candles, with no DOM and no chart kit. Pivots are
// candles whose 3 neighbours on each side are all strictly lower (highs) or higher
// (lows); pivots within 0.15 % of a level's mean price merge into it.

export interface LevelCandle {
  timestamp: number;
  high: number;
  low: number;
}

/** A pivot: its price, its index in the candle list and its time. */
export interface PricePoint {
  price: number;
  index: number;
  timestamp: number;
}

export interface LevelCluster {
  avgPrice: number;
  touches: PricePoint[];
}

export interface FibSpan {
  from: PricePoint;
  to: PricePoint;
}

export interface AutoLevels {
  resistance: LevelCluster[];
  support: LevelCluster[];
  fib: FibSpan | null;
}

export const PIVOT_SIDE = 3;
export const LEVEL_TOLERANCE = 0.0015;
export const FIB_WINDOW = 80;
export const LEVELS_SHOWN = 2;
/** Fewer candles than this give no levels and no span. */
export const MIN_LEVEL_CANDLES = 2 * PIVOT_SIDE + 1;

/** Pivot highs and lows with `side` candles on each side; equal neighbours disqualify. */
export function findPivots(candles: readonly LevelCandle[], side = PIVOT_SIDE): { highs: PricePoint[]; lows: PricePoint[] } {
  const highs: PricePoint[] = [];
  const lows: PricePoint[] = [];
  for (let i = side; i < candles.length - side; i++) {
    let isHigh = true;
    let isLow = true;
    for (let j = i - side; j <= i + side; j++) {
      if (j === i) continue;
      if (!(candles[j].high < candles[i].high)) isHigh = false;
      if (!(candles[j].low > candles[i].low)) isLow = false;
    }
    const { timestamp } = candles[i];
    if (isHigh) highs.push({ price: candles[i].high, index: i, timestamp });
    if (isLow) lows.push({ price: candles[i].low, index: i, timestamp });
  }
  return { highs, lows };
}

/** Whether a price is within the tolerance of a level: |price − avg| ÷ avg ≤ tolerance. */
export function withinTolerance(price: number, avgPrice: number, tolerance = LEVEL_TOLERANCE): boolean {
  return Math.abs(price - avgPrice) / avgPrice <= tolerance;
}

/**
 * Groups points by price, taken in ascending order: each joins the first cluster (in
 * order of creation) within the tolerance of its mean, or starts a new one. Ordered
 * by touches, most first; equal counts keep their order of creation.
 */
export function clusterLevels(points: readonly PricePoint[], tolerance = LEVEL_TOLERANCE): LevelCluster[] {
  const clusters: LevelCluster[] = [];
  for (const point of [...points].sort((a, b) => a.price - b.price)) {
    const home = clusters.find((cluster) => withinTolerance(point.price, cluster.avgPrice, tolerance));
    if (home) {
      home.touches.push(point);
      home.avgPrice = home.touches.reduce((sum, touch) => sum + touch.price, 0) / home.touches.length;
    } else {
      clusters.push({ avgPrice: point.price, touches: [point] });
    }
  }
  return clusters.map((cluster, order) => ({ cluster, order }))
    .sort((a, b) => b.cluster.touches.length - a.cluster.touches.length || a.order - b.order)
    .map(({ cluster }) => cluster);
}

/**
 * Among the last `window` candles, from the earlier of the highest high and the
 * lowest low to the other (the earliest of equal extremes); none when flat.
 */
export function fibSpan(candles: readonly LevelCandle[], window = FIB_WINDOW): FibSpan | null {
  if (candles.length === 0) return null;
  const start = Math.max(0, candles.length - window);
  let hi = start;
  let lo = start;
  for (let i = start + 1; i < candles.length; i++) {
    if (candles[i].high > candles[hi].high) hi = i;
    if (candles[i].low < candles[lo].low) lo = i;
  }
  if (!(candles[hi].high > candles[lo].low)) return null;
  const high: PricePoint = { price: candles[hi].high, index: hi, timestamp: candles[hi].timestamp };
  const low: PricePoint = { price: candles[lo].low, index: lo, timestamp: candles[lo].timestamp };
  return hi <= lo ? { from: high, to: low } : { from: low, to: high };
}

/** "R1 · 3x": the kind, the rank counted from 1, and the touches. */
export function levelLabel(kind: "R" | "S", rank: number, touches: number): string {
  return `${kind}${rank + 1} · ${touches}x`;
}

/** The two strongest resistance and support levels and the Fibonacci span. */
export function autoLevels(candles: readonly LevelCandle[]): AutoLevels {
  if (candles.length < MIN_LEVEL_CANDLES) return { resistance: [], support: [], fib: null };
  const { highs, lows } = findPivots(candles);
  return {
    resistance: clusterLevels(highs).slice(0, LEVELS_SHOWN),
    support: clusterLevels(lows).slice(0, LEVELS_SHOWN),
    fib: fibSpan(candles),
  };
}
