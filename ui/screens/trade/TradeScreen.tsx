// The Trade screen: alive with the frame for "trade" and "positions". For "trade" it
// shows the symbol tabs, the bot card's slot, the price row, the compact chart with
// the core's level lines, the session progress bar, the banners, the demo signal card
// and the order card "Place trades" with its dialogs; for "positions" the positions
// view in their place. It renders the core's `trade` snapshot and forwards intents:
// every figure, text and decision comes from the core.

import { useState } from "preact/hooks";
import type { BrokerSessionState } from "../../bridge/brokerSession";
import type { Channel } from "../../bridge/channel";
import { channel } from "../../bridge/channel";
import { useCoreState } from "../../bridge/state";
import * as trade from "../../bridge/trade";
import type { SessionProgress, TradeState } from "../../bridge/trade";
import { Icon } from "../../frame/Icon";
import { logPageError } from "../../frame/pageErrors";
import { CompactChart } from "../charts/CompactChart";
import { BotSlot } from "./BotSlot";
import { OrderCard } from "./OrderCard";
import { PositionsSlot, type PositionsTab } from "./PositionsSlot";
import "./trade.css";

export const OFFLINE_WITH_NETWORK =
  "Can't reach Deriv's servers. Your open trades continue there and your take profit / stop loss remain active. " +
  "The session target/limit will resume monitoring once reconnected.";
export const OFFLINE_WITHOUT_NETWORK =
  "No internet connection. Your open trades continue on Deriv's servers and your take profit / stop loss remain " +
  "active. The session target/limit will resume monitoring when you are back online.";

const failed = (what: string) => (error: unknown) => logPageError(what, error);

export function TradeScreen({ view, source = channel() }: { view: "trade" | "positions"; source?: Channel }) {
  const [tab, setTab] = useState<PositionsTab>("positions");
  // One root for both entries: the screen stays the same element while the view changes.
  return (
    <div
      class={`trade-screen${view === "positions" ? " trade-screen--positions" : ""}`}
      role="region"
      aria-label={view === "positions" ? "Positions" : "Trade"}
    >
      {view === "positions" ? <PositionsSlot tab={tab} onTab={setTab} /> : <TradeLayout source={source} />}
    </div>
  );
}

function TradeLayout({ source }: { source: Channel }) {
  const state = useCoreState<TradeState>("trade", source);
  const broker = useCoreState<BrokerSessionState>("brokerSession", source);
  if (!state?.form || !state.symbol) {
    return (
      <p class="trade-loading" role="status">
        Loading…
      </p>
    );
  }
  const symbol = state.symbol;
  const offline = broker?.connectionState === "offline";
  const session = state.sessions[symbol.code];
  return (
    <>
      <div class="trade-main">
        <div class="trade-tabs" role="tablist" aria-label="Symbols">
          {(state.tabs ?? []).map((each) => (
            <button
              key={each.code}
              type="button"
              role="tab"
              aria-selected={each.selected}
              aria-label={each.label}
              class={`trade-tab${each.selected ? " selected" : ""}`}
              onClick={() => trade.selectSymbol(each.code, source).catch(failed("selecting a symbol failed"))}
            >
              {each.label}
              {each.active && <span class={`badge ${each.up ? "green" : "red"}`}>Active</span>}
            </button>
          ))}
        </div>
        <BotSlot />
        <PriceRow state={state} offline={offline} />
        <CompactChart symbol={symbol.code} synthetic={state.demo} levels={state.levels ?? []} />
        {session?.state === "running" && session.progress && <ProgressBar progress={session.progress} />}
        {offline && (
          <div class="trade-banner sell-banner" role="alert">
            <Icon name="wifi-off" />
            {broker?.browserOnline === false ? OFFLINE_WITHOUT_NETWORK : OFFLINE_WITH_NETWORK}
          </div>
        )}
        {state.reconcileNote && (
          <div class="trade-banner amber-banner" role="status">
            <Icon name="refresh" />
            {state.reconcileNote}
          </div>
        )}
        {state.demo && state.demoSignal && (
          <section class="card trade-signal" aria-labelledby="demo-signal-title">
            <h3 id="demo-signal-title" class="trade-signal__title">
              <Icon name="bolt" />
              {state.demoSignal.title}
            </h3>
            <p>{state.demoSignal.text}</p>
          </section>
        )}
      </div>
      <OrderCard state={state} source={source} />
    </>
  );
}

function PriceRow({ state, offline }: { state: TradeState; offline: boolean }) {
  const symbol = state.symbol!;
  const price = state.price ?? null;
  const stale = offline && price !== null;
  const text = price === null ? "—" : price.toLocaleString(undefined, { minimumFractionDigits: 2 });
  return (
    <section class="trade-price" aria-label="Price">
      <span class={`trade-price__value num${stale ? " stale" : ""}`}>{text}</span>
      {stale && (
        <span class="trade-price__stale">
          last known price - {state.priceAt ? new Date(state.priceAt).toLocaleTimeString() : "—"}
        </span>
      )}
      <span class="trade-price__spikes">
        Spikes {symbol.spikes} · avg every {symbol.avg} ticks
      </span>
    </section>
  );
}

function ProgressBar({ progress }: { progress: SessionProgress }) {
  return (
    <section class="trade-progress" aria-label="Session progress">
      <div class="trade-progress__track">
        <span class="trade-progress__loss" style={{ width: `${progress.lossShare}%` }} />
        <span class="trade-progress__profit" style={{ width: `${progress.profitShare}%` }} />
        <span
          class={`trade-progress__marker ${progress.up ? "up" : "down"}`}
          style={{ left: `${progress.marker}%` }}
        />
      </div>
      <div class="trade-progress__labels">
        <span>{progress.lossLabel}</span>
        <span class={progress.up ? "up" : "down"}>{progress.combinedLabel}</span>
        <span>{progress.targetLabel}</span>
      </div>
    </section>
  );
}
