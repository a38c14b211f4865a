import { useContext, useEffect, useRef, useState } from "preact/hooks";
import type { BrokerSessionState } from "../../bridge/brokerSession";
import { PageShown, useCoreState } from "../../bridge/state";
import { CompactView, type ChartLevel } from "./compactView";
import "./charts.css";

export type { ChartLevel } from "./compactView";

export interface CompactChartProps {
  /** Catalogue code of the symbol shown. */
  symbol: string;
  /** CSS height; the dashboard card uses "220px". */
  height?: string;
  /** Hears the last candle close after every candle message. */
  onPrice?: (close: number) => void;
  levels?: ChartLevel[];
  /** Candles from the simulator instead of the broker. */
  synthetic?: boolean;
}

const NO_LEVELS: ChartLevel[] = [];

/** The compact chart that the Trade screen and the dashboard embed. */
export function CompactChart({
  symbol,
  height = "clamp(380px, 46vh, 580px)",
  onPrice,
  levels = NO_LEVELS,
  synthetic = false,
}: CompactChartProps) {
  const container = useRef<HTMLDivElement>(null);
  const frame = useRef<HTMLDivElement>(null);
  const view = useRef<CompactView | null>(null);
  const priceListener = useRef(onPrice);
  priceListener.current = onPrice;
  const [loading, setLoading] = useState(true);
  const broker = useCoreState<BrokerSessionState>("brokerSession");
  const shown = useContext(PageShown);

  useEffect(() => {
    const made = new CompactView(container.current!, {
      onPrice: (close) => priceListener.current?.(close),
      onLoading: setLoading,
    });
    view.current = made;
    return () => {
      made.dispose();
      view.current = null;
    };
  }, []);

  useEffect(() => {
    // The height is the host's to choose; it is set through the style object, never as markup.
    frame.current?.style.setProperty("height", height);
  }, [height]);

  useEffect(() => {
    setLoading(true);
    view.current?.show(symbol, synthetic ? "sim" : "broker");
  }, [symbol, synthetic]);

  // A chart on a hidden page follows no stream: its page draws nothing meanwhile.
  useEffect(() => {
    if (shown) view.current?.resume();
    else view.current?.pause();
  }, [shown]);

  useEffect(() => {
    view.current?.setLevels(levels);
  }, [levels, symbol]);

  const loadingText =
    broker && broker.connectionState !== "online" ? "Connecting to Deriv…" : `Loading ${symbol}…`;
  return (
    <div class="compact-chart" ref={frame}>
      <div class="chart-canvas" ref={container} role="img" aria-label={`${symbol} 1m chart`} />
      {loading && (
        <div class="chart-loading" role="status">
          <span class="chart-spinner" aria-hidden="true" />
          {loadingText}
        </div>
      )}
    </div>
  );
}
