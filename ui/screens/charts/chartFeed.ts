// Feeding a kit chart from the core's chart binding, shared by the chart view and
// the compact chart. A replace goes to the kit at once; updates are applied once per
// delivered batch of messages (at the end of the task that delivered it), where the
// latest update for one candle time wins and a newer candle first flushes the pending
// one. The last close is reported for every message. Closing leaves the binding
// (also one still being set up) and drops whatever is pending.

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

// The kit draws in an animation frame of its own. Handing it the update in a frame
// callback put its drawing one frame later than the page's own changes of the same
// batch (the price beside the chart): two paints a second on the Dashboard where one
// does, each a copy of the changed area between the web and the UI process. At the
// end of the delivering task the kit's draw joins the same frame; a batch carries all
// the messages the core had for that turn, so the coalescing stays the same.
export function endOfTask(): FrameClock {
  let next = 0;
  const pending = new Set<number>();
  return {
    request(callback) {
      const handle = ++next;
      pending.add(handle);
      queueMicrotask(() => {
        if (pending.delete(handle)) callback();
      });
      return handle;
    },
    cancel: (handle) => void pending.delete(handle),
  };
}

export type BindChart = (
  symbol: string,
  granularity: number,
  source: ChartSource,
  handlers: ChartHandlers,
) => Promise<ChartBinding>;

/** Coalesces candle updates to one kit update per batch (two when a new candle began). */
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
  const batcher = new CandleBatcher((candle) => chart.updateData(candle), deps.frames ?? endOfTask());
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
