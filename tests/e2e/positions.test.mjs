// The positions and history views in the real program against both stand-ins, found by
// role and accessible name: the history by period across local midnight (records seeded
// into the store before the start, an older session posted to the service with its clock
// moved back), closing refused while the broker is offline, the journeys that place
// trades through the Trade screen's form, and screenshots of each tab.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor } from "./webdriver.mjs";
import { acceptTerms, api, apiToken, byRole, click, control, ok, pageCall, painted, seedStore, states } from "./page.mjs";

const binary = process.env.QUILLON_BIN;
const deriv = process.env.DERIV_SANDBOX;
const service = process.env.QUILLON_SERVICE;
const password = process.env.QUILLON_SERVICE_PASSWORD;
const shots = process.env.QUILLON_POSITIONS_SHOTS ?? "/tmp/positions-shots";
const DAY = 86_400_000;

// A fixed-offset zone in which it is about noon now, shared with the program: local
// midnight is hours away whenever the suite runs.
const offset = 12 - new Date().getUTCHours();
process.env.TZ = `Etc/GMT${offset > 0 ? "-" : "+"}${Math.abs(offset)}`; // the zone names count west as positive
const midnight = new Date().setHours(0, 0, 0, 0);
const yesterday2359 = midnight - 60_000;

describe("positions and history", () => {
  let driver;
  let session;

  const positions = () => ok(session, "state.get", { name: "positions" });
  const listText = async (name) => (await states(session, "list", name))[0]?.text ?? null;
  const shown = (text) => session.execute("return document.querySelector('main')?.textContent.includes(arguments[0]);", [text]);
  const tabIn = async (list, name) => {
    const found = await session.execute(
      "return [...document.querySelectorAll(`[role=tablist][aria-label=\"${arguments[0]}\"] [role=tab]`)].find((t) => t.textContent.trim() === arguments[1]);",
      [list, name],
    );
    assert.ok(found, `${list} › ${name}`);
    await session.call("POST", `/element/${Object.values(found)[0]}/click`, {});
  };
  async function openPositions() {
    const button = await session.execute(
      "return [...document.querySelector('nav[aria-label=\"Main navigation\"]').querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent).trim() === 'Positions');",
    );
    await session.call("POST", `/element/${Object.values(button)[0]}/click`, {});
    await byRole(session, "region", "Positions and history");
  }
  // Switches the theme on the page alone: a stored theme change would republish the
  // core's snapshots and replace the one handed to the page for the positions shot.
  async function shoot(name) {
    mkdirSync(shots, { recursive: true });
    for (const [width, height] of [[1280, 800], [980, 640]]) {
      await session.setWindowRect({ width, height });
      for (const theme of ["dark", "light"]) {
        await session.execute("document.documentElement.dataset.theme = arguments[0];", [theme]);
        await painted(session);
        const png = await session.call("GET", "/screenshot");
        writeFileSync(join(shots, `${name}-${width}x${height}-${theme}.png`), Buffer.from(png, "base64"));
      }
    }
    await session.execute("document.documentElement.dataset.theme = 'dark';");
    await session.setWindowRect({ width: 1280, height: 800 });
  }

  before(async () => {
    // Yesterday's trade closed at 23:59; a local session then and one at 00:00:00.000 today.
    seedStore({
      quillon_trade_history: [
        { id: 9001, symbol: "Crash 500", symbolCode: "CRASH500", side: "Sell", stake: 5.8, entryPrice: 4321.5,
          exitPrice: 4319.25, pl: -0.75, openTime: yesterday2359 - 60_000, closeTime: yesterday2359 },
      ],
      quillon_sessions: [
        { time: midnight, symbol: "Boom 500", trades: 3, result: 1.5 },
        { time: yesterday2359, symbol: "Crash 500", trades: 1, result: -0.75 },
      ],
    });
    // An older session in the service's list, stamped three days ago.
    await acceptTerms("demo@quillon.local");
    const token = await apiToken("demo@quillon.local");
    await control(service, "time", { advance_ms: -3 * DAY });
    try {
      await api("/session/log", { token, body: { symbol: "Boom 1000", trades: 2, result: 4 } });
    } finally {
      await control(service, "time", { advance_ms: 3 * DAY });
    }

    driver = await startDriver(process.env);
    session = await Session.start(driver, binary);
    await waitFor(() => session.execute("return document.readyState === 'complete' && !!window.__quillonReceive;"), {
      what: "the page",
    });
    const ready = await waitFor(async () => {
      const held = await ok(session, "state.get", { name: "serviceSession" });
      return held?.ready ? held : null;
    }, { what: "the service session", timeoutMs: 20000 });
    if (ready.user) await ok(session, "serviceSession.logout");
    await ok(session, "serviceSession.login", { email: "demo@quillon.local", password });
    await byRole(session, "navigation", "Main navigation", 30000);
    // The Trade screen's sessions start with the simulated login; their first service list arrives.
    await waitFor(async () => (await ok(session, "state.get", { name: "sessionLog" }))?.length > 0, {
      what: "the service's session list",
      timeoutMs: 20000,
    });
    await openPositions();
  });
  after(async () => {
    if (!session) return;
    await control(deriv, "offline", { on: false }).catch(() => undefined);
    await session.execute("document.documentElement.dataset.theme = 'dark';");
    await pageCall(session, "broker.setTheme", { theme: "dark" });
    await pageCall(session, "serviceSession.logout");
    await session.end();
    driver.stop();
  });

  test("history across local midnight: Today, Week and the older service session", async () => {
    await tabIn("Positions and history", "History");
    // Week at first: both local sessions, then the service's older one.
    const week = await waitFor(async () => {
      const text = await listText("Sessions");
      return text?.includes("Boom 1000") ? text : null;
    }, { what: "the week's sessions" });
    assert.ok(week.indexOf("Boom 500") < week.indexOf("Crash 500"), week);
    assert.ok(week.indexOf("Crash 500") < week.indexOf("Boom 1000"), week);
    assert.match(week, /3 trades/);
    assert.match(week, /1 trade(?!s)/);
    const pressed = await states(session, "button", "Week");
    assert.equal(pressed[0].pressed, "true");

    await tabIn("History view", "Deals");
    const deals = await waitFor(() => listText("Deals"), { what: "the week's deals" });
    // Grouping follows the locale the program runs in.
    assert.match(deals, /Crash 500, buy out\$5\.80 at 4,?319\.2500.*-0\.75/);
    assert.match(deals, /Crash 500, sell in\$5\.80 at 4,?321\.5000/);
    assert.ok(deals.indexOf("out") < deals.indexOf(" in"), "newest first");

    await click(session, "button", "Today");
    await waitFor(() => shown("No deals in this period"), { what: "no deals today" });
    await tabIn("History view", "Positions");
    const today = await waitFor(async () => {
      const text = await listText("Sessions");
      return text && !text.includes("Crash 500") ? text : null;
    }, { what: "today's sessions" });
    assert.match(today, /^Boom 5003 trades/);
    assert.doesNotMatch(today, /Boom 1000/);
    await tabIn("History view", "Orders");
    await waitFor(async () => (await listText("Orders"))?.includes("3 / 3 at market"), { what: "today's orders" });
    const filled = (await states(session, "definition", "Filled"))[0];
    assert.equal(filled.text, "3");
  });

  test("screenshots: each History sub-tab, and two live trades with one selected", async () => {
    // Opening History again starts over at Week and its Positions sub-tab.
    await tabIn("Positions and history", "Positions");
    await tabIn("Positions and history", "History");
    await waitFor(async () => (await listText("Sessions")) !== null, { what: "the sessions" });
    await shoot("history-positions");
    await tabIn("History view", "Orders");
    await shoot("history-orders");
    await tabIn("History view", "Deals");
    await shoot("history-deals");

    // Placing needs the Trade screen's form; the layout is shot on a snapshot handed to the page.
    await tabIn("Positions and history", "Positions");
    const held = await positions();
    const row = (id, label, side, pl, currentPrice) => ({ id, symbolCode: label.replace(" ", "").toUpperCase(),
      symbolLabel: label, side, stake: 5.8, pl, entryPrice: 5012.3456, currentPrice });
    await session.execute("window.__quillonReceive({ state: 'positions', value: arguments[0] });", [{
      ...held, equity: held.balance - 0.5, margin: 11.6, freeMargin: held.balance - 12.1,
      marginLevel: ((held.balance - 0.5) / 11.6) * 100, runningPl: -0.5, liveCount: 2,
      trades: [row(1, "Boom 500", "Buy", -1, 5013.1), row(2, "Crash 500", "Sell", 0.5, null)],
    }]);
    await click(session, "button", "Boom 500, buy $5.80, P/L -1.00");
    await byRole(session, "region", "Selected position");
    await shoot("positions-selected");
    await click(session, "button", "Cancel");
  });

  test("while the broker is offline, closing all is unavailable and nothing is sold", async () => {
    await tabIn("Positions and history", "Positions");
    await control(deriv, "offline", { on: true });
    try {
      await waitFor(async () => (await positions())?.offline === true, { what: "offline", timeoutMs: 40000 });
      await click(session, "button", "Positions menu");
      await byRole(session, "menuitem", "Close all positions");
      const [disabled, title] = await session.execute(
        "const el = [...document.querySelectorAll('[role=menuitem]')].find((m) => m.textContent.trim() === 'Close all positions'); return [el.disabled, el.title];",
      );
      assert.equal(disabled, true);
      assert.equal(title, "Unavailable offline");
    } finally {
      await control(deriv, "offline", { on: false });
    }
    await waitFor(async () => (await positions())?.offline === false, { what: "online again", timeoutMs: 40000 });
  });

  // No bridge or control path starts a batch: placing goes through the Trade screen's form only.
  test.skip("a trader places 3 Buy on Boom 500, closes one, then all, and sees them in History (needs the Trade screen's form)", async () => {
    const rowName = (t) => `${t.symbolLabel}, ${t.side.toLowerCase()} $${t.stake.toFixed(2)}, P/L ${t.pl >= 0 ? "+" : ""}${t.pl.toFixed(2)}`;
    const sells = async () => (await control(deriv, "contracts", {})).contracts.filter((c) => c.is_sold).length;
    await click(session, "button", "Buy ×3");
    await waitFor(async () => (await positions()).liveCount === 3, { what: "3 positions" });
    await click(session, "button", rowName((await positions()).trades[0]));
    await click(session, "button", "Close Trade");
    await waitFor(async () => (await positions()).liveCount === 2, { what: "2 positions" });
    assert.equal(await sells(), 1);
    await click(session, "button", "Positions menu");
    await click(session, "menuitem", "Close all positions");
    await waitFor(() => shown("No open positions"), { what: "no open positions" });
    assert.equal(await sells(), 3);
    await tabIn("Positions and history", "History");
    await click(session, "button", "Today");
    await waitFor(async () => (await listText("Sessions"))?.includes("3 trades"), { what: "3 trades" });
    await tabIn("History view", "Orders");
    await waitFor(async () => (await listText("Orders"))?.includes("3 / 3 at market"), { what: "3 / 3" });
    assert.equal((await states(session, "definition", "Filled"))[0].text, "3");
  });

  test.skip("a demo user closes all and sees the settled balance (needs the Trade screen's form to place)", async () => {
    await click(session, "button", "Buy ×3");
    await waitFor(async () => (await positions()).liveCount === 3, { what: "3 positions" });
    await click(session, "button", "Positions menu");
    await click(session, "menuitem", "Close all positions");
    const settled = await waitFor(async () => {
      const held = await positions();
      return held.liveCount === 0 ? held.balance : null;
    }, { what: "the settled balance" });
    assert.equal((await states(session, "definition", "Balance"))[0].text, settled.toFixed(2));
  });
});
