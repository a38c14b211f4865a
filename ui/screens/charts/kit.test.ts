// The date formatter runs in a zone far from UTC: its texts must still be UTC.
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = "Pacific/Chatham";

import { afterEach, describe, expect, test, vi } from "vitest";
import { FakeChart } from "./fakeChart";
import { createKitChart, formatChartDate, liveChartCount, registerLevelOverlay } from "./kit";

vi.mock("klinecharts", () => import("./fakeChart"));

afterEach(() => FakeChart.reset());

describe("formatChartDate", () => {
  // 2024-12-31 23:45:00 UTC is already 2025 in the test's zone.
  const newYearsEve = Date.UTC(2024, 11, 31, 23, 45);
  const march = Date.UTC(2025, 2, 5, 7, 4);

  test("the zone really is not UTC", () => {
    expect(new Date(newYearsEve).getFullYear()).toBe(2025);
  });

  test.each([
    ["tooltip: month and year", newYearsEve, "YYYY-MM-DD HH:mm", 0, "Dec 2024"],
    ["crosshair: month and year", march, "YYYY-MM-DD HH:mm", 1, "Mar 2025"],
    ["axis: hours and minutes", newYearsEve, "HH:mm", 2, "23:45"],
    ["axis: day change", march, "MM-DD", 2, "03-05"],
    ["axis: month change", newYearsEve, "YYYY-MM", 2, "2024-12"],
    ["axis: year change", march, "YYYY", 2, "2025"],
    ["axis: full", march, "YYYY-MM-DD HH:mm", 2, "2025-03-05 07:04"],
  ])("%s", (_name, timestamp, format, type, expected) => {
    expect(formatChartDate(null, timestamp, format, type)).toBe(expected);
  });
});

describe("the kit module", () => {
  test("registers the level overlay once, however many charts", () => {
    registerLevelOverlay();
    createKitChart(document.createElement("div"))?.dispose();
    createKitChart(document.createElement("div"))?.dispose();
    expect(FakeChart.overlayTemplates.filter((name) => name === "quillonLevel").length).toBe(1);
  });

  test.each([
    ["mid-pane: above its line", 200, "bottom"],
    ["along the top edge: below its line", 4, "top"],
  ])("a level's label stays inside the pane, right-aligned by the price axis (%s)", (_name, y, baseline) => {
    registerLevelOverlay();
    const template = FakeChart.templates.get("quillonLevel") as {
      createPointFigures: (args: unknown) => { type: string; attrs: Record<string, unknown> }[];
    };
    // The level's point is the newest candle, right at the pane's edge.
    const figures = template.createPointFigures({
      overlay: { points: [{ value: 2985.123 }], extendData: { label: "R1 · 3x" } },
      coordinates: [{ x: 600, y }],
      bounding: { width: 600, height: 300 },
      precision: { price: 2 },
    });
    const text = figures.find((figure) => figure.type === "text")!.attrs;
    expect(text).toMatchObject({ text: "R1 · 3x 2985.12", align: "right", baseline });
    expect(text.x).toBeLessThan(600);
    expect(text.x).toBeGreaterThan(560);
  });

  test("a chart is set up in UTC with the theme and follows data-theme until disposed", async () => {
    const first = createKitChart(document.createElement("div"))!;
    const second = createKitChart(document.createElement("div"), { watchContainer: true })!;
    const [a, b] = FakeChart.all;
    expect(a.calls).toEqual(["setStyles", "setTimezone", "setPaneOptions", "setCustomApi"]);
    expect(liveChartCount()).toBe(2);

    document.documentElement.setAttribute("data-theme", "light");
    await Promise.resolve();
    expect(a.calls.filter((c) => c === "setStyles")).toHaveLength(2);
    expect(b.calls.filter((c) => c === "setStyles")).toHaveLength(2);
    expect(a.calls).not.toContain("applyNewData"); // recoloured without reloading candles

    window.dispatchEvent(new Event("resize"));
    expect(a.calls.at(-1)).toBe("resize");

    first.dispose();
    first.dispose();
    const touched = a.calls.length;
    document.documentElement.setAttribute("data-theme", "dark");
    await Promise.resolve();
    window.dispatchEvent(new Event("resize"));
    expect(a.calls.length).toBe(touched); // and no call reached the disposed chart (it would throw)
    expect(b.calls.filter((c) => c === "setStyles")).toHaveLength(3);
    second.dispose();
    expect(liveChartCount()).toBe(0);
  });
});
