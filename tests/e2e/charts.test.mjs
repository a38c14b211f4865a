// The Charts page in the real program against both stand-ins, found by role and
// accessible name: a demo user's drawings per symbol and period (kept, moved, removed,
// across a restart), Escape mid-drawing, indicators across a symbol switch, automatic
// levels, the theme switch; a trader's chart through a dropped connection with one
// candle subscription per chart shown; and screenshots of the page.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor } from "./webdriver.mjs";
import { acceptTerms, byRole, click, control, keys, ok, pageCall, themedShots } from "./page.mjs";

const binary = process.env.QUILLON_BIN;
const deriv = process.env.DERIV_SANDBOX;
const password = process.env.QUILLON_SERVICE_PASSWORD;
const shots = process.env.QUILLON_CHART_SHOTS ?? "/tmp/finishB-shots";
const Escape = "\uE00C";
const work = process.env.QUILLON_E2E_WORK;
const shimDir = join(work, "charts-opener-shim");
const openerLog = join(work, "charts-opener.log");
const openedUrls = () => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : []);

describe("the chart view", () => {
  let driver;
  let session;

  async function startProgram() {
    // Stands in for the desktop's URL opener: records the Deriv consent address it is handed.
    mkdirSync(shimDir, { recursive: true });
    writeFileSync(join(shimDir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`);
    chmodSync(join(shimDir, "xdg-open"), 0o755);
    driver = await startDriver({ ...process.env, PATH: `${shimDir}:${process.env.PATH}` });
    session = await Session.start(driver, binary);
    await waitFor(() => session.execute("return document.readyState === 'complete' && !!window.__quillonReceive;"), {
      what: "the page",
    });
  }
  async function endProgram() {
    await session.end();
    driver.stop();
    session = undefined;
  }
  const signedInAs = async (email) => {
    const state = await waitFor(async () => {
      const held = await ok(session, "state.get", { name: "serviceSession" });
      return held?.ready ? held : null;
    }, { what: "the service session", timeoutMs: 20000 });
    if (state.user && state.user.email !== email) await ok(session, "serviceSession.logout");
    if (!state.user || state.user.email !== email) await ok(session, "serviceSession.login", { email, password });
    await byRole(session, "navigation", "Main navigation", 30000);
  };
  async function openCharts() {
    // The sidebar's Charts item, within the navigation landmark.
    const button = await session.execute(
      "return [...document.querySelector('nav[aria-label=\"Main navigation\"]').querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent).trim() === 'Charts');",
    );
    await session.call("POST", `/element/${Object.values(button)[0]}/click`, {});
    await byRole(session, "region", "Charts");
  }
  /** The chart's text alternative, once its figure carries `name`. */
  const caption = (name) =>
    session.execute("return document.querySelector(`figure[aria-label=\"${arguments[0]}\"] figcaption`)?.textContent ?? null;", [name]);
  const untilCaption = (name, pattern, timeoutMs = 15000) =>
    waitFor(async () => {
      const text = await caption(name);
      return text !== null && pattern.test(text) ? text : null;
    }, { what: `${name}: ${pattern}`, timeoutMs });
  const loadingShown = () =>
    session.execute("return [...document.querySelectorAll('[role=status]')].some((el) => el.getClientRects().length > 0 && /^Loading /.test(el.textContent.trim()));");
  /** Where on the screen the chart's canvas is: its centre, and its size. */
  const canvasBox = () =>
    session.execute(
      "const r = document.querySelector('figure .chart-canvas').getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), w: r.width, h: r.height };",
    );
  async function pointer(steps) {
    const actions = steps.flatMap(([kind, x, y]) =>
      kind === "move"
        ? [{ type: "pointerMove", duration: 50, x, y, origin: "viewport" }]
        : [{ type: kind === "down" ? "pointerDown" : "pointerUp", button: 0 }, { type: "pause", duration: 60 }],
    );
    await session.call("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
    await session.call("DELETE", "/actions");
  }
  const clickAt = (x, y) => pointer([["move", x, y], ["down"], ["up"]]);
  const stored = (symbol, period) => ok(session, "chart.drawings", { symbol, period });

  before(async () => {
    await startProgram();
    await acceptTerms("demo@quillon.local");
    await signedInAs("demo@quillon.local");
    await ok(session, "chart.setSettings", { indicators: [], autoDraw: false });
    for (const period of ["1m", "5m"]) await ok(session, "chart.setDrawings", { symbol: "BOOM500", period, drawings: [] });
    await openCharts();
  });
  after(async () => {
    if (!session) return;
    await pageCall(session, "chart.setSettings", { indicators: [], autoDraw: false });
    // The trader's Deriv link goes too: the next files expect a user with none.
    await pageCall(session, "broker.disconnectDeriv");
    await pageCall(session, "serviceSession.logout");
    await endProgram();
  });

  test("a demo user: the simulated hint, and a drawing on Boom 500 1m that is absent at 5m and back at 1m", async () => {
    await untilCaption("Boom 500 1m chart", /^Last close \d/);
    assert.ok(await session.execute("return document.body.textContent.includes('levels do not guarantee reactions');"));
    const box = await canvasBox();
    await click(session, "button", "Horizontal line");
    await clickAt(box.x, box.y);
    await untilCaption("Boom 500 1m chart", /Drawings: Horizontal line\./);
    assert.equal((await stored("BOOM500", "1m")).length, 1);
    await click(session, "button", "5m");
    await untilCaption("Boom 500 5m chart", /Drawings: none\./);
    await click(session, "button", "1m");
    await untilCaption("Boom 500 1m chart", /Drawings: Horizontal line\./);
  });

  test("a moved drawing is stored at its new place; Escape mid-drawing leaves nothing", async () => {
    const box = await canvasBox();
    // A fresh line, moved at once: the price axis rescales as prices move, and the line with it.
    await click(session, "button", "Clear all drawings");
    await untilCaption("Boom 500 1m chart", /Drawings: none\./);
    await click(session, "button", "Horizontal line");
    await clickAt(box.x, box.y + 60);
    const [before] = await waitFor(async () => {
      const list = await stored("BOOM500", "1m");
      return list.length === 1 ? list : null;
    }, { what: "the new line" });
    await pointer([["move", box.x, box.y + 60], ["down"], ["move", box.x, box.y + 100], ["up"]]);
    const [moved] = await waitFor(async () => {
      const list = await stored("BOOM500", "1m");
      return list.length === 1 && list[0].points[0].value !== before.points[0].value ? list : null;
    }, { what: "the moved drawing" });
    assert.equal(moved.id, before.id);

    await click(session, "button", "Trendline");
    await clickAt(box.x - 80, box.y - 60);
    await keys(session, Escape);
    await waitFor(async () => (await session.execute("return document.querySelector('button[aria-label=Cursor]').getAttribute('aria-pressed');")) === "true", { what: "the cursor" });
    await untilCaption("Boom 500 1m chart", /Drawings: Horizontal line\./);
    assert.equal((await stored("BOOM500", "1m")).length, 1);
  });

  test("indicators follow a symbol switch; auto-draw shows R/S levels and switching it off removes them", async () => {
    await click(session, "button", "Indicators");
    await click(session, "menuitemcheckbox", "RSI");
    await click(session, "menuitemcheckbox", "MACD");
    await untilCaption("Boom 500 1m chart", /Indicators: RSI, MACD\./);
    await click(session, "button", "Crash 500");
    await untilCaption("Crash 500 1m chart", /Indicators: RSI, MACD\./);
    await click(session, "button", "Boom 500");
    // Candles first: a run of the auto-draw on a chart without candles would count, and the next one waits 30 s.
    await untilCaption("Boom 500 1m chart", /^Last close \d/);
    await click(session, "switch", "Auto-draw support/resistance + Fibonacci");
    await untilCaption("Boom 500 1m chart", /Auto levels: .*[RS]1 · \dx at \d/);
    // Each shot with the colour menu open: a press on the theme button closes it.
    await themedShots(session, shots, "charts", {
      prepare: async () => {
        await click(session, "button", "Drawing color");
        await byRole(session, "menuitemradio", "Amber");
      },
      tidy: () => keys(session, Escape),
    });
    await click(session, "switch", "Auto-draw support/resistance + Fibonacci");
    await untilCaption("Boom 500 1m chart", /Auto levels: none\./);
  });

  test("the theme toggle recolours the chart without the loading layer", async () => {
    await untilCaption("Boom 500 1m chart", /^Last close \d/);
    const theme = () => session.execute("return document.documentElement.dataset.theme;");
    const first = await theme();
    await click(session, "button", "Toggle theme");
    await waitFor(async () => (await theme()) !== first, { what: "the other theme" });
    for (let i = 0; i < 5; i++) {
      assert.equal(await loadingShown(), false);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await click(session, "button", "Toggle theme");
  });

  test("after a restart the kept drawing is back, where it was moved to, and a removed one is gone", async () => {
    const box = await canvasBox();
    await click(session, "button", "Ray");
    // Well away from the horizontal line, which would take the press itself.
    await clickAt(box.x - 150, box.y - 100);
    await new Promise((resolve) => setTimeout(resolve, 700)); // two quick clicks would be a double click
    await clickAt(box.x + 50, box.y - 120);
    await untilCaption("Boom 500 1m chart", /Drawings: Horizontal line, Ray\./);
    await click(session, "button", "Remove last drawing");
    await untilCaption("Boom 500 1m chart", /Drawings: Horizontal line\./);
    const kept = await stored("BOOM500", "1m");
    await endProgram();
    await startProgram();
    await signedInAs("demo@quillon.local");
    await openCharts();
    await untilCaption("Boom 500 1m chart", /Drawings: Horizontal line\./);
    assert.deepEqual(await stored("BOOM500", "1m"), kept);
  });

  test("a trader: a dropped connection shows the loading layer and a fresh history; one candle subscription per chart", async () => {
    await ok(session, "serviceSession.logout");
    await acceptTerms("trader@quillon.local");
    await ok(session, "serviceSession.login", { email: "trader@quillon.local", password });
    const view = await waitFor(async () => {
      const frame = await ok(session, "state.get", { name: "frame" });
      return ["connect", "frame"].includes(frame?.main) ? frame.main : null;
    }, { what: "the connect or frame route", timeoutMs: 20000 });
    if (view === "connect") {
      // Without a browser: the stand-in approves, and the redirect is handed over as a user would paste it.
      await control(deriv, "oauth/auto", { mode: "approve", login: "trader@deriv.local" });
      const before = openedUrls().length;
      await click(session, "button", "Login with Deriv");
      const address = await waitFor(() => openedUrls()[before], { what: "the consent address" });
      const consent = await fetch(address, { redirect: "manual" });
      await ok(session, "broker.completeLogin", { text: consent.headers.get("location") });
    }
    await byRole(session, "navigation", "Main navigation", 30000);
    await openCharts();
    await untilCaption("Boom 500 1m chart", /^Last close \d/, 20000);
    assert.equal(await session.execute("return document.body.textContent.includes('levels do not guarantee reactions');"), false);
    // The Dashboard's and the Trade screen's compact charts stay mounted and share the one-minute stream of the
    // favourite (Boom 500), so each chart shown adds at most its own stream, once.
    const candleSubscriptions = async () =>
      JSON.stringify((await control(deriv, "connections", null, "GET")).connections.flatMap((c) => c.subscriptions).filter((key) => key.startsWith("candles:")).sort());
    const minuteAnd15m = JSON.stringify(["candles:BOOM500:60", "candles:BOOM500:900"]);
    await waitFor(async () => (await candleSubscriptions()) === JSON.stringify(["candles:BOOM500:60"]), { what: "one candle subscription" });
    await click(session, "button", "15m");
    await waitFor(async () => (await candleSubscriptions()) === minuteAnd15m, { what: "the 15m subscription beside the shared one-minute one" });

    // The layer may come and go between two looks: the page notes every time it shows, and every time the core
    // marks the chart as loading again (on loopback the fresh history can follow within the same frame, and then
    // there is nothing to draw in between).
    await session.execute(`
      window.__chartLoadingSeen = false;
      new MutationObserver(() => {
        if ([...document.querySelectorAll('[role=status]')].some((el) => el.getClientRects().length > 0 && /^Loading /.test(el.textContent.trim()))) {
          window.__chartLoadingSeen = true;
        }
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
      const receive = window.__quillonReceive;
      window.__quillonReceive = (message) => {
        if (message.event === "market://loading" && message.payload.loading === true) window.__chartLoadingSeen = true;
        receive(message);
      };`);
    await control(deriv, "drop-sockets", {});
    await waitFor(() => session.execute("return window.__chartLoadingSeen;"), { what: "the loading layer", timeoutMs: 20000 });
    await untilCaption("Boom 500 15m chart", /^Last close \d/, 30000);
    await waitFor(async () => !(await loadingShown()), { what: "the loading layer to go", timeoutMs: 30000 });
    await waitFor(async () => (await candleSubscriptions()) === minuteAnd15m, { what: "one subscription each after the reconnection" });
  });
});
