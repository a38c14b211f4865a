// The Trade screen's lots field: one keystroke until the field shows it, beside one
// bridge echo round trip (the call out and the state snapshot back), in one run
// (jsdom: the page's own work, not WebKit's layout). Run with `bench/run trade`.
import { render } from "preact";
import { act } from "preact/test-utils";
import { bench, describe, vi } from "vitest";
import { Channel, type CallMessage, type Reply } from "../ui/bridge/channel";
import type { TradeState } from "../ui/bridge/trade";
import { TradeScreen } from "../ui/screens/trade/TradeScreen";

window.webkit = {
  messageHandlers: { quillon: { postMessage: async () => ({ ok: true, value: null }) } },
};

const source = new Channel({ post: async (_message: CallMessage): Promise<Reply> => ({ ok: true, value: null }) });

const state = (lots: string): TradeState => ({
  engine: "live",
  trades: [],
  anyLive: false,
  sessions: {},
  placing: false,
  question: null,
  reconcileNote: null,
  notOffered: [],
  demoSignal: null,
  form: {
    lots,
    count: "5",
    stakeText: "5.80",
    target: "11.50",
    limit: "17.50",
    tpEach: "",
    slEach: "",
    noTarget: false,
    riskAck: false,
    unit: "Currency",
    manualOverride: false,
    currency: "USD",
    advanced: true,
    multipliers: [100, 200, 300, 400, 500],
    multiplier: 100,
    stake: 5.8,
    slPlaceholder: "Auto: $3.50",
    overrideHints: {},
    fullStakeRisk: false,
    riskText: "",
    warnings: [],
    refusal: null,
    quickLots: ["0.10", "0.25", "0.50", "1.00"].map((label) => ({
      lots: Number(label),
      label,
      highlighted: false,
      disabled: false,
      title: "",
    })),
    rows: [{ label: "Profit per point", value: "$0.50 total · $0.10/trade" }],
    breakdownOpen: true,
    breakdown: { lines: [[{ text: "0.10 lots × " }, { number: 5800, decimals: 2 }]] },
    notOfferedText: null,
    blockText: null,
    summary: "Placing 5 trades risking $17.50 total.",
    n: 5,
    canPlace: true,
    offline: false,
    validating: false,
    confirming: false,
    hint: "",
  },
  symbol: { code: "BOOM500", label: "Boom 500", spikes: "up", avg: 500 },
  price: 5800,
  priceAt: 0,
  tabs: [],
  levels: [],
  spikeGap: null,
  confirm: null,
  demo: false,
});

vi.mock("../ui/screens/charts/CompactChart", () => ({ CompactChart: () => <div /> }));

const root = document.createElement("div");
document.body.append(root);
await act(async () => source.receive({ state: "trade", value: state("0.10") }));
await act(async () => render(<TradeScreen view="trade" source={source} />, root));
const field = [...root.querySelectorAll("label")]
  .find((label) => label.querySelector("span")?.textContent === "Lots per trade")!
  .querySelector("input")!;
let round = 0;

describe("trade lots field", () => {
  bench("keystroke to painted field", async () => {
    const text = `0.${++round % 90}`;
    await act(async () => {
      field.value = text;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    if (field.value !== text) throw new Error("the field lost the keystroke");
  });
  bench("bridge echo round trip", async () => {
    const text = `0.${++round % 90}`;
    await source.call("trade.setField", { field: "lots", value: text });
    await act(async () => source.receive({ state: "trade", value: state(text) }));
  });
});
