// Feeding a kit chart from the core's chart binding, shared by the chart view and
// the compact chart. A replace goes to the kit at once; updates are applied once per
// animation frame, where the latest update for one candle time wins and a newer
// candle first flushes the pending one. The last close is reported for every
// message. Closing leaves the binding (also one still being set up) and drops
// whatever is pending.

import type { Chart, KLineData } from "klinecharts";
import {
  bindChart,
  type ChartBinding,
  type ChartCandle,
  type ChartHandlers,
  type ChartSource,
  type ChartUpdate,
  type PriceSource,
} from "../../bridge/market";

export interface FrameClock {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

export const animationFrames: FrameClock = {
  request: (callback) => requestAnimationFrame(() => callback()),
  cancel: (handle) => cancelAnimationFrame(handle),
};

export type BindChart = (
  symbol: string,
  granularity: number,
  source: ChartSource,
  handlers: ChartHandlers,
) => Promise<ChartBinding>;

/** Coalesces candle updates to one kit update per frame (two when a new candle began). */
export class CandleBatcher {
  private pending: ChartCandle | null = null;
  private frame: number | null = null;

  constructor(
    private readonly apply: (candle: KLineData) => void,
    private readonly frames: FrameClock,
  ) {}

  push(candle: ChartCandle): void {
    if (this.pending && candle.timestamp < this.pending.timestamp) return;
    if (this.pending && candle.timestamp > this.pending.timestamp) this.apply({ ...this.pending });
    this.pending = candle;
    if (this.frame === null) this.frame = this.frames.request(() => this.flush());
  }

  /** Drops the pending update (a replace or a close makes it stale). */
  cancel(): void {
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
    this.pending = null;
  }

  private flush(): void {
    this.frame = null;
    const candle = this.pending;
    this.pending = null;
    if (candle) this.apply({ ...candle });
  }
}

export interface FeedEvents {
  onLastClose?(close: number): void;
  onLoading?(loading: boolean): void;
  /** After every replace, once the kit holds the new candles. */
  onReplaced?(): void;
}

export interface ChartFeed {
  /** The source the core chose, once the binding is set up (null when it failed or was closed first). */
  readonly ready: Promise<PriceSource | null>;
  close(): void;
}

export function feedChart(
  chart: Chart,
  symbol: string,
  granularity: number,
  source: ChartSource,
  events: FeedEvents,
  deps: { bind?: BindChart; frames?: FrameClock } = {},
): ChartFeed {
  const bind = deps.bind ?? bindChart;
  const batcher = new CandleBatcher((candle) => chart.updateData(candle), deps.frames ?? animationFrames);
  let closed = false;
  let binding: ChartBinding | null = null;
  const onUpdate = (update: ChartUpdate) => {
    if (closed) return;
    if (update.kind === "replace") {
      batcher.cancel();
      chart.setStyles({ yAxis: { type: "normal" as never } });
      chart.applyNewData(update.candles.map((candle) => ({ ...candle })));
      events.onReplaced?.();
    } else {
      batcher.push(update.candle);
    }
    if (typeof update.lastClose === "number") events.onLastClose?.(update.lastClose);
  };
  const onLoading = (loading: boolean) => {
    if (!closed) events.onLoading?.(loading);
  };
  const ready = bind(symbol, granularity, source, { onUpdate, onLoading }).then(
    (bound) => {
      if (closed) {
        bound.leave();
        return null;
      }
      binding = bound;
      return bound.source;
    },
    () => null,
  );
  return {
    ready,
    close() {
      if (closed) return;
      closed = true;
      batcher.cancel();
      binding?.leave();
    },
  };
}
