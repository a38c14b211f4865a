// The positions and history views, drawn by the Trade screen for "positions". The
// Trade screen keeps the tab (so it survives navigation); this view keeps only the
// selected trade, the menu and the history's period and sub-tab.

import type { Channel } from "../../bridge/channel";
import type { PositionsState } from "../../bridge/positions";
import { useCoreState } from "../../bridge/state";
import { HistoryTab } from "./HistoryTab";
import { PositionsTab } from "./PositionsTab";
import { Tabs } from "./Tabs";
import "./positions.css";

export type PositionsTabId = "positions" | "history";

const TABS: { id: PositionsTabId; label: string }[] = [
  { id: "positions", label: "Positions" },
  { id: "history", label: "History" },
];

const EMPTY: PositionsState = {
  currency: "",
  balance: null,
  equity: null,
  margin: null,
  freeMargin: null,
  marginLevel: null,
  runningPl: 0,
  liveCount: 0,
  trades: [],
  offline: false,
  historyVersion: 0,
};

export function PositionsView({
  tab,
  onTab,
  source,
}: {
  tab: PositionsTabId;
  onTab: (t: PositionsTabId) => void;
  source?: Channel;
}) {
  const state = useCoreState<PositionsState>("positions", source) ?? EMPTY;
  return (
    <section class="positions" aria-label="Positions and history">
      <Tabs label="Positions and history" tabs={TABS} current={tab} onSelect={onTab} />
      {tab === "positions" ? (
        <PositionsTab state={state} source={source} />
      ) : (
        <HistoryTab historyVersion={state.historyVersion} source={source} />
      )}
    </section>
  );
}
