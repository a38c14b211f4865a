// The positions tab: account figures, the running P/L band, the positions menu and the
// live trades; a selected trade opens a panel to view its chart or close it.

import { useEffect, useRef, useState } from "preact/hooks";
import type { Channel } from "../../bridge/channel";
import { viewChart, type PositionRow, type PositionsState } from "../../bridge/positions";
import { closeAll, closeTrade } from "../../bridge/trade";
import { logPageError } from "../../frame/pageErrors";
import { Rows, toneOf, type Row } from "./Rows";
import { fixed, price, signed } from "./format";
import { Icon } from "../../frame/Icon";

const OFFLINE_TITLE = "Unavailable offline";

function accountRows(state: PositionsState): Row[] {
  const rows: Row[] = [
    {
      name: "Balance",
      value: fixed(state.equity, 2),
      tone: state.runningPl > 0 ? "up" : state.runningPl < 0 ? "down" : null,
    },
  ];
  if (state.margin !== null) {
    rows.push(
      { name: "Margin", value: fixed(state.margin, 2) },
      { name: "Free margin", value: fixed(state.freeMargin, 2) },
      { name: "Margin level (%)", value: fixed(state.marginLevel, 2) },
    );
  }
  return rows;
}

const sideText = (trade: PositionRow) => trade.side.toLowerCase();
const sideTone = (trade: PositionRow) => (trade.side === "Buy" ? "up" : "down");
const stakeText = (stake: number) => `$${fixed(stake, 2)}`;

function PositionsMenu({ state, source }: { state: PositionsState; source?: Channel }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    // A press anywhere outside the menu closes it.
    const outside = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);
  const disabled = state.liveCount === 0 || state.offline;
  return (
    <div class="positions__menu-box" ref={box}>
      <button
        type="button"
        class="btn ghost positions__menu-button"
        aria-label="Positions menu"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Icon name="dots-vertical" />
      </button>
      {open && (
        <div class="positions__menu card" role="menu" aria-label="Positions menu">
          <button
            type="button"
            role="menuitem"
            class="positions__menu-item"
            disabled={disabled}
            title={state.offline ? OFFLINE_TITLE : undefined}
            onClick={() => {
              setOpen(false);
              closeAll(source).catch((error: unknown) => logPageError("closing all positions failed", error));
            }}
          >
            Close all positions
          </button>
        </div>
      )}
    </div>
  );
}

function TradePanel({
  trade,
  offline,
  source,
  onDone,
}: {
  trade: PositionRow;
  offline: boolean;
  source?: Channel;
  onDone: () => void;
}) {
  return (
    <section class="positions__panel" aria-label="Selected position">
      <p class="positions__panel-text num">
        <span class={sideTone(trade)}>{trade.side}</span>
        {"  ·  stake "}
        {stakeText(trade.stake)}
        {"  ·  P/L "}
        <span class={toneOf(trade.pl)}>{signed(trade.pl)}</span>
      </p>
      <div class="positions__panel-actions">
        <button
          type="button"
          class="btn"
          onClick={() => {
            onDone();
            viewChart(trade.symbolCode, source).catch((error: unknown) => logPageError("opening the chart failed", error));
          }}
        >
          View Chart
        </button>
        <button
          type="button"
          class="btn sell"
          disabled={offline}
          title={offline ? OFFLINE_TITLE : undefined}
          onClick={() => {
            onDone();
            closeTrade(trade.id, source).catch((error: unknown) => logPageError("closing a trade failed", error));
          }}
        >
          Close Trade
        </button>
        <button type="button" class="btn ghost" onClick={onDone}>
          Cancel
        </button>
      </div>
    </section>
  );
}

function PositionItem({
  trade,
  selected,
  onToggle,
}: {
  trade: PositionRow;
  selected: boolean;
  onToggle: () => void;
}) {
  const name = `${trade.symbolLabel}, ${sideText(trade)} ${stakeText(trade.stake)}, P/L ${signed(trade.pl)}`;
  return (
    <li>
      <button
        type="button"
        class={`positions__item${selected ? " selected" : ""}`}
        aria-pressed={selected}
        aria-label={name}
        onClick={onToggle}
      >
        <span class="positions__item-main">
          <span class="positions__item-title">
            {trade.symbolLabel},{" "}
            <span class={sideTone(trade)}>
              {sideText(trade)} {stakeText(trade.stake)}
            </span>
          </span>
          <span class="positions__item-prices num">
            {price(trade.entryPrice)}
            {trade.currentPrice !== null && ` → ${price(trade.currentPrice)}`}
          </span>
        </span>
        <span class={`positions__pl num ${toneOf(trade.pl)}`}>{signed(trade.pl)}</span>
      </button>
    </li>
  );
}

export function PositionsTab({ state, source }: { state: PositionsState; source?: Channel }) {
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const keyOf = (trade: PositionRow) => String(trade.id);
  const selected = state.trades.find((trade) => keyOf(trade) === selectedId) ?? null;
  const up = state.runningPl >= 0;
  return (
    <div class="positions__tab">
      <Rows label="Account" rows={accountRows(state)} />
      {state.liveCount > 0 && (
        <section class={`positions__band ${up ? "up" : "down"}`} aria-label="Running P/L">
          <div>
            <div class="positions__band-name">Running P/L</div>
            <div class="positions__band-figure num">{signed(state.runningPl)}</div>
          </div>
          <div class="positions__band-right">
            <div class="positions__band-name">Positions</div>
            <div class="positions__band-figure num">{state.liveCount}</div>
          </div>
        </section>
      )}
      <div class="positions__header">
        <h2 class="positions__heading">Positions</h2>
        <PositionsMenu state={state} source={source} />
      </div>
      {state.trades.length === 0 ? (
        <p class="positions__empty">No open positions</p>
      ) : (
        <ul class="positions__list" aria-label="Open positions">
          {state.trades.map((trade) => (
            <PositionItem
              key={keyOf(trade)}
              trade={trade}
              selected={keyOf(trade) === selectedId}
              onToggle={() => setSelectedId(keyOf(trade) === selectedId ? null : keyOf(trade))}
            />
          ))}
        </ul>
      )}
      {selected && (
        <TradePanel trade={selected} offline={state.offline} source={source} onDone={() => setSelectedId(null)} />
      )}
    </div>
  );
}
