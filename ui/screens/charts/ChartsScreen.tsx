import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  chartDrawings,
  chartSettings,
  DEFAULT_CHART_SETTINGS,
  setChartSettings,
  type ChartSettings,
  type IndicatorId,
  type PeriodId,
} from "../../bridge/chart";
import { catalogue, type PriceSource, type SymbolInfo } from "../../bridge/market";
import { Icon } from "../../frame/Icon";
import { readToken } from "../../frame/theme";
import { ChartView, INDICATORS, PERIODS, TOOLS, type ChartSummary, type ToolId } from "./chartView";
import "./charts.css";

const DEFAULT_SYMBOL = "BOOM500";
const SWATCHES = ["Blue", "Amber", "Green", "Red", "Violet", "Teal", "Pink"] as const;
const LINE_SIZES = [1, 2, 3, 4] as const;
type MenuId = "colour" | "width" | "indicators";

/** The symbols in catalogue order, until the core's catalogue arrives. */
const FALLBACK_SYMBOLS: SymbolInfo[] = [
  { code: "BOOM300N", label: "Boom 300", spikes: "up", avg: 300 },
  { code: "BOOM500", label: "Boom 500", spikes: "up", avg: 500 },
  { code: "BOOM1000", label: "Boom 1000", spikes: "up", avg: 1000 },
  { code: "CRASH300N", label: "Crash 300", spikes: "down", avg: 300 },
  { code: "CRASH500", label: "Crash 500", spikes: "down", avg: 500 },
  { code: "CRASH1000", label: "Crash 1000", spikes: "down", avg: 1000 },
];

interface Placed<T> {
  /** "SYMBOL:period" of the chart that reported the value. */
  place: string;
  value: T;
}

const priceText = (price: number) =>
  price.toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 6 });

/** The chart's text alternative: what the kit reports showing. */
export function describeChart(summary: ChartSummary | null): string {
  if (!summary) return "Loading the chart.";
  const list = (items: string[]) => (items.length > 0 ? items.join(", ") : "none");
  const levels = summary.levels.map((level) => `${level.label} at ${level.price.toFixed(2)}`);
  return [
    `Last close ${summary.lastClose === null ? "—" : priceText(summary.lastClose)}.`,
    `Indicators: ${list(summary.indicators)}.`,
    `Drawings: ${list(summary.drawings)}.`,
    `Auto levels: ${list(levels)}.`,
  ].join(" ");
}

/** The index of the menu's colour the settings name; the first when none matches. */
function colourIndex(colour: string): number {
  const found = SWATCHES.findIndex((_, i) => readToken(`draw-${i + 1}`).toLowerCase() === colour.toLowerCase());
  return found >= 0 ? found : 0;
}

/** The Charts page: one symbol and period at a time, drawings, indicators and automatic levels. */
export function ChartsScreen() {
  const [symbols, setSymbols] = useState<SymbolInfo[]>(FALLBACK_SYMBOLS);
  const [symbol, setSymbol] = useState(DEFAULT_SYMBOL);
  const [period, setPeriod] = useState<PeriodId>("1m");
  const [settings, setSettings] = useState<ChartSettings | null>(null);
  // What a chart reports is kept with the symbol and period it is about, so that nothing of
  // the previous chart shows between a switch and the new chart.
  const [lastCloseOf, setLastClose] = useState<Placed<number> | null>(null);
  const [loadingOf, setLoading] = useState<Placed<boolean> | null>(null);
  const [source, setSource] = useState<PriceSource | null>(null);
  const [tool, setTool] = useState<ToolId>("cursor");
  const [summaryOf, setSummary] = useState<Placed<ChartSummary> | null>(null);
  const [menu, setMenu] = useState<MenuId | null>(null);
  const container = useRef<HTMLDivElement>(null);
  const view = useRef<ChartView | null>(null);
  const settingsNow = useRef<ChartSettings>(DEFAULT_CHART_SETTINGS);

  useEffect(() => {
    catalogue()
      .then((answer) => answer.symbols.length > 0 && setSymbols(answer.symbols))
      .catch(() => undefined);
    chartSettings()
      .then(setSettings)
      .catch(() => setSettings(DEFAULT_CHART_SETTINGS));
  }, []);

  const ready = settings !== null;
  useEffect(() => {
    if (!ready) return;
    let gone = false;
    let made: ChartView | null = null;
    const place = `${symbol}:${period}`;
    setTool("cursor");
    chartDrawings(symbol, period)
      .catch(() => [])
      .then((stored) => {
        if (gone || !container.current) return;
        made = new ChartView(container.current, symbol, period, stored, settingsNow.current, {
          onLastClose: (value) => setLastClose({ place, value }),
          onLoading: (value) => setLoading({ place, value }),
          onSource: setSource,
          onTool: setTool,
          onSummary: (value) => setSummary({ place, value }),
        });
        view.current = made;
      });
    return () => {
      gone = true;
      made?.dispose();
      if (view.current === made) view.current = null;
    };
  }, [symbol, period, ready]);

  useEffect(() => {
    if (!settings) return;
    settingsNow.current = settings;
    view.current?.applySettings(settings);
  }, [settings]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      view.current?.cancelDrawing();
      setMenu(null);
    };
    const onPress = (event: MouseEvent) => {
      if (!(event.target instanceof Element) || !event.target.closest(".chart-menu-wrap")) setMenu(null);
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPress);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPress);
    };
  }, []);

  const change = (next: Partial<ChartSettings>) => {
    const local = { ...settingsNow.current, ...next };
    setSettings(local);
    setChartSettings(next)
      .then(setSettings)
      .catch(() => undefined);
  };
  const toggleIndicator = (id: IndicatorId) => {
    const enabled = settingsNow.current.indicators;
    change({ indicators: enabled.includes(id) ? enabled.filter((i) => i !== id) : [...enabled, id] });
  };

  const shown = settings ?? DEFAULT_CHART_SETTINGS;
  const place = `${symbol}:${period}`;
  const lastClose = lastCloseOf?.place === place ? lastCloseOf.value : null;
  const loading = loadingOf?.place === place ? loadingOf.value : true;
  const summary = summaryOf?.place === place ? summaryOf.value : null;
  const symbolLabel = symbols.find((s) => s.code === symbol)?.label ?? symbol;
  const periodLabel = PERIODS.find((p) => p.id === period)?.label ?? period;
  const colour = colourIndex(shown.drawColor);
  const menuButton = (id: MenuId, title: string, content: ComponentChildren) => (
    <button
      type="button"
      class={`chart-tool${menu === id ? " open" : ""}`}
      title={title}
      aria-label={title}
      aria-haspopup="menu"
      aria-expanded={menu === id}
      onClick={() => setMenu(menu === id ? null : id)}
    >
      {content}
    </button>
  );

  return (
    <section class="charts-screen" role="region" aria-label="Charts">
      <div class="chart-symbols" role="group" aria-label="Symbol">
        {symbols.map((s) => (
          <button
            type="button"
            key={s.code}
            class={`chart-tab${s.code === symbol ? " on" : ""}`}
            aria-pressed={s.code === symbol}
            onClick={() => setSymbol(s.code)}
          >
            {s.label}
          </button>
        ))}
      </div>

      <div class="chart-price-row">
        <span class="num chart-last" aria-label="Last close">
          {lastClose === null ? "—" : priceText(lastClose)}
        </span>
        <div class="chart-periods" role="group" aria-label="Period">
          {PERIODS.map((p) => (
            <button
              type="button"
              key={p.id}
              class={`pill${p.id === period ? " on" : ""}`}
              aria-pressed={p.id === period}
              onClick={() => setPeriod(p.id)}
            >
              {p.label}
            </button>
          ))}
        </div>
      </div>

      <div class="chart-toolbar" role="toolbar" aria-label="Chart tools">
        {TOOLS.map((t) => (
          <button
            type="button"
            key={t.id}
            class={`chart-tool${tool === t.id ? " on" : ""}`}
            title={t.title}
            aria-label={t.title}
            aria-pressed={tool === t.id}
            onClick={() => view.current?.chooseTool(t.id)}
          >
            <Icon name={t.icon} />
          </button>
        ))}
        <div class="chart-menu-wrap">
          {menuButton("colour", "Drawing color", <span class={`swatch swatch-${colour + 1}`} aria-hidden="true" />)}
          {menu === "colour" && (
            <div class="chart-menu swatches" role="menu" aria-label="Drawing color">
              {SWATCHES.map((name, i) => (
                <button
                  type="button"
                  key={name}
                  role="menuitemradio"
                  aria-checked={i === colour}
                  aria-label={name}
                  title={name}
                  class={`swatch swatch-${i + 1}${i === colour ? " current" : ""}`}
                  onClick={() => {
                    setMenu(null);
                    change({ drawColor: readToken(`draw-${i + 1}`) });
                  }}
                />
              ))}
            </div>
          )}
        </div>
        <div class="chart-menu-wrap">
          {menuButton("width", "Line thickness", <Icon name="line-height" />)}
          {menu === "width" && (
            <div class="chart-menu" role="menu" aria-label="Line thickness">
              {LINE_SIZES.map((size) => (
                <button
                  type="button"
                  key={size}
                  role="menuitemradio"
                  aria-checked={size === shown.lineSize}
                  class={`chart-menu-item${size === shown.lineSize ? " on" : ""}`}
                  onClick={() => {
                    setMenu(null);
                    change({ lineSize: size });
                  }}
                >
                  <span class={`width-bar width-${size}`} aria-hidden="true" />
                  {size}px
                </button>
              ))}
            </div>
          )}
        </div>
        <span class="chart-separator" aria-hidden="true" />
        <button
          type="button"
          class="chart-tool"
          title="Remove last drawing"
          aria-label="Remove last drawing"
          onClick={() => view.current?.removeLastDrawing()}
        >
          <Icon name="arrow-back-up" />
        </button>
        <button
          type="button"
          class="chart-tool"
          title="Clear all drawings"
          aria-label="Clear all drawings"
          onClick={() => view.current?.clearDrawings()}
        >
          <Icon name="trash" />
        </button>
        <span class="chart-spacer" />
        <span class="chart-auto-label" aria-hidden="true">
          Auto-draw
        </span>
        <button
          type="button"
          role="switch"
          class={`chart-switch${shown.autoDraw ? " on" : ""}`}
          aria-checked={shown.autoDraw}
          title="Auto-draw support/resistance + Fibonacci"
          aria-label="Auto-draw support/resistance + Fibonacci"
          onClick={() => change({ autoDraw: !settingsNow.current.autoDraw })}
        >
          <span class="chart-switch-knob" aria-hidden="true" />
        </button>
        <div class="chart-menu-wrap">
          {menuButton("indicators", "Indicators", <Icon name="chart-line" />)}
          {menu === "indicators" && (
            <div class="chart-menu menu-right" role="menu" aria-label="Indicators">
              {INDICATORS.map((indicator) => {
                const on = shown.indicators.includes(indicator.id);
                return (
                  <button
                    type="button"
                    key={indicator.id}
                    role="menuitemcheckbox"
                    aria-checked={on}
                    class={`chart-menu-item${on ? " on" : ""}`}
                    onClick={() => toggleIndicator(indicator.id)}
                  >
                    <Icon name="check" class={on ? "" : "hidden-check"} />
                    {indicator.label}
                  </button>
                );
              })}
            </div>
          )}
        </div>
      </div>

      <figure class="chart-figure" aria-label={`${symbolLabel} ${periodLabel} chart`}>
        <div class="chart-canvas chart-view-canvas" ref={container} />
        {loading && (
          <div class="chart-loading" role="status">
            <span class="chart-spinner" aria-hidden="true" />
            Loading {symbolLabel} {periodLabel}…
          </div>
        )}
        <figcaption class="visually-hidden">{describeChart(summary)}</figcaption>
      </figure>
      {source === "sim" && (
        <p class="chart-hint">
          Analysis aids on randomly generated synthetic indices — levels do not guarantee reactions.
        </p>
      )}
    </section>
  );
}
