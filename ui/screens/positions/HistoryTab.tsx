// The history tab: the period pills, the "Positions", "Orders" and "Deals" sub-tabs,
// their summary rows and lists. It asks the core for the period's view when it opens,
// when the period changes and whenever the records change (`historyVersion`); the
// period and sub-tab start over each time it opens (it mounts afresh).

import { useEffect, useState } from "preact/hooks";
import type { Channel } from "../../bridge/channel";
import { history, type HistoryPeriod, type HistoryView } from "../../bridge/positions";
import { logPageError } from "../../frame/pageErrors";
import { Rows, toneOf, type Row } from "./Rows";
import { Tabs } from "./Tabs";
import { dateTime, fixed, price, signed, tradeCount } from "./format";

type SubTab = "positions" | "orders" | "deals";

const PERIODS: { id: HistoryPeriod; label: string }[] = [
  { id: "today", label: "Today" },
  { id: "week", label: "Week" },
  { id: "month", label: "Month" },
  { id: "all", label: "All" },
];

const SUB_TABS: { id: SubTab; label: string }[] = [
  { id: "positions", label: "Positions" },
  { id: "orders", label: "Orders" },
  { id: "deals", label: "Deals" },
];

function summaryRows(view: HistoryView, sub: SubTab): Row[] {
  const s = view.summary;
  if (sub === "orders") {
    return [
      { name: "Filled", value: String(s.filled) },
      { name: "Canceled", value: String(s.canceled) },
      { name: "Total", value: String(s.total) },
    ];
  }
  return [
    { name: "Profit", value: s.profit === null ? "0.00" : signed(s.profit), tone: "up" },
    { name: "Loss", value: s.loss === null ? "0.00" : signed(s.loss), tone: s.loss !== null && s.loss < 0 ? "down" : null },
    { name: "Net", value: signed(s.net), tone: toneOf(s.net) },
    { name: "Balance", value: fixed(s.balance, 2) },
  ];
}

function Empty({ text }: { text: string }) {
  return <p class="positions__empty">{text}</p>;
}

function SessionList({ view, sub }: { view: HistoryView; sub: "positions" | "orders" }) {
  if (view.sessions.length === 0) {
    return <Empty text={sub === "positions" ? "No sessions in this period" : "No orders in this period"} />;
  }
  return (
    <ul class="positions__history-list" aria-label={sub === "positions" ? "Sessions" : "Orders"}>
      {view.sessions.map((session, index) => (
        <li class="positions__history-row" key={`${session.time}-${index}`}>
          <span class="positions__history-symbol">{session.symbol}</span>
          <span class="positions__history-detail">
            {sub === "positions" ? tradeCount(session.trades) : `${session.trades} / ${session.trades} at market`}
          </span>
          <span class="positions__history-time num">{dateTime(session.time)}</span>
          {sub === "positions" ? (
            <span class={`positions__history-figure num ${toneOf(session.result)}`}>{signed(session.result)}</span>
          ) : (
            <span class="positions__history-figure positions__filled">FILLED</span>
          )}
        </li>
      ))}
    </ul>
  );
}

function DealList({ view }: { view: HistoryView }) {
  if (view.deals.length === 0) {
    return (
      <Empty text={view.historyEmpty ? "Deal history accumulates as new trades close" : "No deals in this period"} />
    );
  }
  return (
    <ul class="positions__history-list" aria-label="Deals">
      {view.deals.map((deal, index) => (
        <li class="positions__history-row" key={`${String(deal.id)}-${deal.entry}-${index}`}>
          <span class="positions__history-symbol">
            {deal.symbolLabel},{" "}
            <span class={deal.side === "buy" ? "up" : "down"}>{deal.side}</span> {deal.entry}
          </span>
          <span class="positions__history-detail num">
            ${fixed(deal.stake, 2)} at {price(deal.price)}
          </span>
          <span class="positions__history-time num">{dateTime(deal.time)}</span>
          <span class={`positions__history-figure num ${deal.pl === null ? "" : toneOf(deal.pl)}`}>
            {deal.entry === "out" ? signed(deal.pl) : ""}
          </span>
        </li>
      ))}
    </ul>
  );
}

export function HistoryTab({ historyVersion, source }: { historyVersion: number; source?: Channel }) {
  const [period, setPeriod] = useState<HistoryPeriod>("week");
  const [sub, setSub] = useState<SubTab>("positions");
  // The view with the period it answers: another period's figures never show under the
  // pressed pill while the new answer is on its way.
  const [answer, setAnswer] = useState<{ period: HistoryPeriod; view: HistoryView } | null>(null);
  const view = answer?.period === period ? answer.view : null;
  useEffect(() => {
    let current = true;
    history(period, source)
      .then((answered) => current && setAnswer({ period, view: answered }))
      .catch((error: unknown) => logPageError("loading the history failed", error));
    // An answer for an older period or version is dropped.
    return () => {
      current = false;
    };
  }, [period, historyVersion, source]);
  return (
    <div class="positions__tab">
      <div class="positions__history-bar">
        <Tabs label="History view" tabs={SUB_TABS} current={sub} onSelect={setSub} small />
        <div class="positions__periods" role="group" aria-label="Period">
          {PERIODS.map((each) => (
            <button
              type="button"
              key={each.id}
              class={`pill positions__period${period === each.id ? " on" : ""}`}
              aria-pressed={period === each.id}
              onClick={() => setPeriod(each.id)}
            >
              {each.label}
            </button>
          ))}
        </div>
      </div>
      {view && (
        <>
          <Rows label="Summary" rows={summaryRows(view, sub)} />
          {sub === "deals" ? <DealList view={view} /> : <SessionList view={view} sub={sub} />}
        </>
      )}
    </div>
  );
}
