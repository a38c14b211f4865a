// The positions and history view's place on the Trade screen ("positions" entry). The
// screen keeps the sub-tab so it survives navigation.

import { PositionsView } from "../positions/PositionsView";

export type PositionsTab = "positions" | "history";

export function PositionsSlot({ tab, onTab }: { tab: PositionsTab; onTab: (tab: PositionsTab) => void }) {
  return <PositionsView tab={tab} onTab={onTab} />;
}
