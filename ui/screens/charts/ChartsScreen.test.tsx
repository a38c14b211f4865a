import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import type { CallMessage } from "../../bridge/channel";
import { channel } from "../../bridge/channel";
import tokensCss from "../../frame/tokens.css?raw";
import { ChartsScreen } from "./ChartsScreen";
import { FakeChart } from "./fakeChart";
import { settle } from "./fakeCore";

vi.mock("klinecharts", () => import("./fakeChart"));

const root = document.createElement("div");
document.body.append(root);
const calls: CallMessage[] = [];
let settings = { indicators: [] as string[], autoDraw: false, drawColor: "", lineSize: 1 };

beforeAll(() => {
  const style = document.createElement("style");
  style.textContent = tokensCss;
  document.head.append(style);
  const answers: Record<string, (params: Record<string, unknown>) => unknown> = {
    "market.catalogue": () => ({
      symbols: [
        { code: "BOOM500", label: "Boom 500", spikes: "up", avg: 500 },
        { code: "CRASH500", label: "Crash 500", spikes: "down", avg: 500 },
      ],
    }),
    "chart.settings": () => settings,
    "chart.setSettings": (params) => (settings = { ...settings, ...params }),
    "chart.drawings": () => [],
    "market.bindChart": () => ({ source: "sim" }),
  };
  window.webkit = {
    messageHandlers: {
      quillon: {
        postMessage: async (message: unknown) => {
          const call = message as CallMessage;
          calls.push(call);
          return { ok: true, value: answers[call.method]?.(call.params as Record<string, unknown>) ?? null };
        },
      },
    },
  };
  channel();
});
afterEach(async () => {
  await act(async () => render(null, root));
  calls.length = 0;
  FakeChart.reset();
});

const methods = () => calls.map((call) => call.method);
const byName = (name: string, role = "button") =>
  [...root.querySelectorAll<HTMLElement>("button")].find(
    (b) => (b.getAttribute("role") ?? "button") === role && (b.getAttribute("aria-label") ?? b.textContent?.trim()) === name,
  ) ?? null;
async function click(element: HTMLElement | null) {
  if (!element) throw new Error(`not found in: ${root.innerHTML.slice(0, 400)}`);
  await act(async () => {
    element.click();
  });
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      await settle();
    });
  }
}
async function show() {
  await act(async () => {
    render(<ChartsScreen />, root);
  });
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      await settle();
    });
  }
}

describe("ChartsScreen", () => {
  test("a named figure, pressed buttons by label or title, and the simulated hint", async () => {
    await show();
    expect(root.querySelector("figure")!.getAttribute("aria-label")).toBe("Boom 500 1m chart");
    expect(byName("Boom 500")!.getAttribute("aria-pressed")).toBe("true");
    expect(byName("1m")!.getAttribute("aria-pressed")).toBe("true");
    expect(byName("Cursor")!.getAttribute("aria-pressed")).toBe("true");
    expect(root.textContent).toContain("Analysis aids on randomly generated synthetic indices");
    expect(root.querySelector("figcaption")!.textContent).toContain("Drawings: none.");

    await click(byName("5m"));
    expect(root.querySelector("figure")!.getAttribute("aria-label")).toBe("Boom 500 5m chart");
    expect(methods()).toContain("market.leave");
    expect(FakeChart.all[0].disposed).toBe(true);
  });

  test("Escape mid-drawing leaves nothing and stores nothing", async () => {
    await show();
    await click(byName("Trendline"));
    expect(byName("Trendline")!.getAttribute("aria-pressed")).toBe("true");
    expect(FakeChart.latest().group("user")).toHaveLength(1);
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(FakeChart.latest().group("user")).toEqual([]);
    expect(byName("Cursor")!.getAttribute("aria-pressed")).toBe("true");
    expect(methods()).not.toContain("chart.setDrawings");
  });

  test("menus: named swatches, checkable indicators that keep the menu open, closed by a press outside", async () => {
    await show();
    await click(byName("Drawing color"));
    expect([...root.querySelectorAll('[role="menuitemradio"]')].map((b) => b.getAttribute("aria-label"))).toEqual([
      "Blue",
      "Amber",
      "Green",
      "Red",
      "Violet",
      "Teal",
      "Pink",
    ]);
    await click(byName("Violet", "menuitemradio"));
    expect(root.querySelector('[role="menu"]')).toBeNull();
    expect(calls.find((c) => c.method === "chart.setSettings")!.params).toEqual({ drawColor: getComputedStyle(document.documentElement).getPropertyValue("--draw-5").trim() });

    await click(byName("Indicators"));
    await click(byName("RSI", "menuitemcheckbox"));
    expect(byName("RSI", "menuitemcheckbox")!.getAttribute("aria-checked")).toBe("true");
    await act(async () => {
      document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(root.querySelector('[role="menu"]')).toBeNull();
    expect(settings.indicators).toEqual(["RSI"]);
  });
});
