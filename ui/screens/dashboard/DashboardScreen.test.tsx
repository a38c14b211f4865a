import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { DashboardState } from "../../bridge/dashboard";
import { DEMO_BROKER, FakeCore, TRADER_SESSION } from "../../frame/fakeCore";
import { DashboardScreen } from "./DashboardScreen";
import { NO_SESSIONS_TEXT } from "./RecentSessions";

// The chart kit has its own tests; here the chart only shows what it was asked to draw.
vi.mock("../charts/CompactChart", () => ({
  CompactChart: (props: { symbol: string; height: string; synthetic: boolean }) => (
    <div data-chart={props.symbol} data-height={props.height} data-synthetic={String(props.synthetic)} />
  ),
}));

const core = new FakeCore();
core.answer("market.catalogue", {
  symbols: [
    { code: "BOOM300N", label: "Boom 300", spikes: "up", avg: 300 },
    { code: "BOOM500", label: "Boom 500", spikes: "up", avg: 500 },
    { code: "BOOM1000", label: "Boom 1000", spikes: "up", avg: 1000 },
  ],
  defaultSymbol: "BOOM500",
  untradableByDefault: [],
});
const root = document.createElement("div");
document.body.append(root);

const LOADING: DashboardState = {
  favourite: { code: "BOOM500", label: "Boom 500", starred: true, priceText: null, changeText: null, up: true },
  counts: null,
  video: { state: "loading", thumbnailSrc: null },
  today: { rows: [], count: 0, pnlText: "+$0.00", pnlUp: true, balanceText: "$0.00" },
  nudgeDue: false,
};

const all = (selector: string) => [...root.querySelectorAll<HTMLElement>(selector)];
const nameOf = (el: Element) => (el.getAttribute("aria-label") ?? el.textContent ?? "").trim();
const button = (name: string) => {
  const found = all("button").find((b) => nameOf(b) === name);
  if (!found) throw new Error(`no button ${name} among ${all("button").map(nameOf).join(" | ")}`);
  return found as HTMLButtonElement;
};
const figure = (title: string) => root.querySelector(`[aria-label="${title}"] .dashboard__figure-value`)!;

async function show(state: Partial<DashboardState>, role = "user") {
  await core.publish("serviceSession", { ...TRADER_SESSION, user: { ...TRADER_SESSION.user, role } });
  await core.publish("brokerSession", DEMO_BROKER);
  await core.publish("dashboard", { ...LOADING, ...state });
}

beforeEach(async () => {
  await act(async () => render(<DashboardScreen />, root));
});
afterEach(async () => {
  await act(() => render(null, root));
  await core.publish("dashboard", null);
  core.clear();
});

describe("Dashboard", () => {
  test("before any answer: counts read …, the tutorial is loading, no price or change", async () => {
    await show({});
    expect(figure("Active now").textContent).toBe("…");
    expect(figure("Total traders").textContent).toBe("…");
    expect(root.querySelector(".tutorial")!.textContent).toContain("Loading…");
    expect(root.querySelector(".fav__price")!.textContent).toBe("…");
    expect(root.querySelector(".fav__change")).toBeNull();
    expect(all("td").map((td) => td.textContent)).toEqual([NO_SESSIONS_TEXT]);
    expect(all("td")[0].getAttribute("colspan")).toBe("4");
  });

  test("the favourite's star is pressed, a click sets the favourite, and an unstarred favourite presses none", async () => {
    await show({ favourite: { ...LOADING.favourite, code: "BOOM1000", label: "Boom 1000", priceText: "10234.50", changeText: "-1.25 (-0.01%)", up: false } });
    await vi.waitFor(() => button("Boom 300"));
    expect(["Boom 300", "Boom 500", "Boom 1000"].map((n) => button(n).getAttribute("aria-pressed"))).toEqual(["false", "false", "true"]);
    expect(root.querySelector(".fav__change")!.className).toContain("down");
    expect(root.querySelector("[data-chart]")!.getAttribute("data-chart")).toBe("BOOM1000");
    expect(root.querySelector("[data-chart]")!.getAttribute("data-height")).toBe("220px");
    await act(async () => button("Boom 300").click());
    expect(core.paramsOf("serviceSession.setFavoriteSymbol")).toEqual([{ symbol: "BOOM300N" }]);

    await show({ favourite: { ...LOADING.favourite, starred: false } });
    expect(all("[aria-pressed=true]")).toHaveLength(0);
  });

  test("a demo user's chart is synthetic; Trade this market sets the pending symbol, then the page", async () => {
    await show({}, "demo");
    expect(root.querySelector("[data-chart]")!.getAttribute("data-synthetic")).toBe("true");
    await act(async () => button("Trade this market").click());
    await vi.waitFor(() =>
      expect(core.methods().filter((m) => m.startsWith("broker."))).toEqual(["broker.setPendingSymbol", "broker.setNav"]),
    );
    expect(core.paramsOf("broker.setPendingSymbol")).toEqual([{ symbol: "BOOM500" }]);
    expect(core.paramsOf("broker.setNav")).toEqual([{ page: "trade" }]);
  });

  test("the tutorial: none shows coming soon; ready shows the same-origin thumbnail and both buttons open through the core", async () => {
    await show({ video: { state: "none", thumbnailSrc: null } });
    expect(root.querySelector(".tutorial")!.textContent).toContain("Tutorial video coming soon");
    expect(() => button("Watch on YouTube")).toThrow();

    await show({ video: { state: "ready", thumbnailSrc: "app://localhost/media/video-thumb/abcd" } });
    const img = root.querySelector<HTMLImageElement>(".tutorial img")!;
    expect(img.getAttribute("src")).toBe("app://localhost/media/video-thumb/abcd");
    expect(img.alt).toBe("Tutorial video thumbnail");
    await act(async () => button("Watch tutorial on YouTube").click());
    await act(async () => button("Watch on YouTube").click());
    expect(core.methods()).toEqual(["dashboard.openVideo", "dashboard.openVideo"]);
  });

  test("figures and rows take their colours from the core's signs", async () => {
    await show({
      counts: { active: 3, total: 120 },
      today: {
        rows: [
          { time: "14:05", symbol: "Boom 500", trades: 3, resultText: "$2.10", up: true },
          { time: "09:30", symbol: "Crash 500", trades: 1, resultText: "-$0.00", up: false },
        ],
        count: 2,
        pnlText: "+$2.10",
        pnlUp: true,
        balanceText: "-$3.50",
      },
    });
    expect(figure("Active now").textContent).toBe("3");
    expect(figure("Total traders").textContent).toBe("120");
    expect(figure("Account balance").textContent).toBe("-$3.50");
    expect(figure("Today's P/L").className).toContain("up");
    expect(figure("Sessions today").textContent).toBe("2");
    const rows = all("tbody tr").map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent));
    expect(rows).toEqual([
      ["14:05", "Boom 500", "3", "$2.10"],
      ["09:30", "Crash 500", "1", "-$0.00"],
    ]);
    expect(all("tbody tr td:last-child").map((td) => td.className.includes("down"))).toEqual([false, true]);
  });

  test("the invitation: each way out answers the core once and hides it", async () => {
    for (const [how, choice] of [
      ["Join our Telegram", "join"],
      ["Don't show this again", "never"],
      ["Close", "later"],
    ] as const) {
      await act(() => render(null, root));
      await act(async () => render(<DashboardScreen />, root));
      core.clear();
      await show({ nudgeDue: true });
      expect(root.querySelector('[role="dialog"]')!.textContent).toContain("Join Quillon on Telegram");
      await act(async () => button(how).click());
      expect(core.paramsOf("dashboard.telegramNudge")).toEqual([{ choice }]);
      expect(root.querySelector('[role="dialog"]')).toBeNull();
    }
  });
});
