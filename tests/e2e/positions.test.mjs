// The positions and history views in the real program against both stand-ins, found by
// role and accessible name: the history by period across local midnight (records seeded
// into the store before the start, an older session posted to the service with its clock
// moved back), closing refused while the broker is offline, the journeys that place
// trades through the Trade screen's form, and screenshots of each tab.
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor } from "./webdriver.mjs";
import { FIND, acceptTerms, api, apiToken, byRole, click, control, keys, ok, pageCall, painted, seedStore, states } from "./page.mjs";

const binary = process.env.QUILLON_BIN;
const deriv = process.env.DERIV_SANDBOX;
const service = process.env.QUILLON_SERVICE;
const password = process.env.QUILLON_SERVICE_PASSWORD;
const shots = process.env.QUILLON_POSITIONS_SHOTS ?? "/tmp/positions-shots";
const work = process.env.QUILLON_E2E_WORK;
// The browser stand-in that follows Deriv's consent page back to the program.
const shimFolder = join(dirname(fileURLToPath(import.meta.url)), "bin");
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
  async function openTrade() {
    const button = await session.execute(
      "return [...document.querySelector('nav[aria-label=\"Main navigation\"]').querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent).trim() === 'Trade');",
    );
    await session.call("POST", `/element/${Object.values(button)[0]}/click`, {});
    await byRole(session, "region", "Place trades", 20000);
  }
  // Places a batch of Buy trades on Boom 500 through the Trade screen's form, wide of any
  // session target or limit, and comes back to Positions once they are live.
  async function buyBoom500(count) {
    await openTrade();
    await click(session, "tab", "Boom 500");
    await waitFor(async () => {
      const held = await ok(session, "state.get", { name: "trade" });
      return held.symbol?.code === "BOOM500" && held.price !== null;
    }, { what: "Boom 500 and its price", timeoutMs: 20000 });
    for (const [label, key, text] of [["Lots per trade", "lots", "0.10"], ["Number of trades", "count", String(count)],
      ["Stop when profit reaches ($)", "target", "50"], ["Stop when loss reaches ($)", "limit", "50"]]) {
      await click(session, "textbox", label);
      await keys(session, ["\uE009", "a"], "\uE003", ...text);
      await waitFor(async () => (await ok(session, "state.get", { name: "trade" })).form?.[key] === text, { what: label });
    }
    await waitFor(async () => (await ok(session, "state.get", { name: "trade" })).form?.canPlace, { what: "Buy usable" });
    await click(session, "button", `Buy ×${count}`);
    await waitFor(async () => (await positions()).liveCount === count, { what: `${count} positions`, timeoutMs: 20000 });
    await openPositions();
    await tabIn("Positions and history", "Positions");
  }
  // A position row by its symbol and side: its name also carries the P/L, which moves with the price.
  // The row is found and clicked by one reference, so a P/L tick between looking and clicking cannot rename it away.
  async function clickRow(prefix) {
    const startingWith = `const hits = (function () { ${FIND} }).apply(null, arguments);
      return hits.filter((el) => (el.getAttribute("aria-label") || el.textContent).trim().startsWith(arguments[3]));`;
    const row = await waitFor(async () => (await session.execute(startingWith, ["button", null, "shown", prefix]))[0], {
      what: `the row "${prefix}"`,
    });
    await session.call("POST", `/element/${Object.values(row)[0]}/click`, {});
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
        const png = await session.screenshot();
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

    // The program shares the zone set above, and finds the browser stand-in.
    driver = await startDriver({ ...process.env, PATH: `${shimFolder}:${process.env.PATH}` });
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
    await pageCall(session, "broker.disconnectDeriv");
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

    // Two live trades placed through the Trade screen, one of them selected.
    await buyBoom500(2);
    await clickRow("Boom 500, buy $");
    await byRole(session, "region", "Selected position");
    await shoot("positions-selected");
    await click(session, "button", "Cancel");
    await ok(session, "trade.closeAll");
    await waitFor(async () => (await positions()).liveCount === 0, { what: "no positions", timeoutMs: 20000 });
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

  test("a demo user places 3, closes all and sees the settled balance", async () => {
    await tabIn("Positions and history", "Positions");
    await buyBoom500(3);
    await click(session, "button", "Positions menu");
    await click(session, "menuitem", "Close all positions");
    await waitFor(() => shown("No open positions"), { what: "no open positions", timeoutMs: 20000 });
    // The balance the service settled the simulated trades at, shown as Balance.
    const admin = await apiToken("admin@quillon.local");
    let settled;
    await waitFor(async () => {
      const { accounts } = await api("/admin/sim_accounts", { token: admin });
      settled = accounts.find((each) => each.email === "demo@quillon.local").demo_balance.toFixed(2);
      return (await states(session, "definition", "Balance"))[0]?.text.replaceAll(",", "") === settled;
    }, { what: "the settled balance", timeoutMs: 20000 });
    assert.equal((await positions()).balance.toFixed(2), settled);
  });

  test("a trader on deriv-sandbox places 3 Buy on Boom 500, closes one, then all, and sees them in History", async () => {
    await ok(session, "serviceSession.logout");
    await acceptTerms("trader@quillon.local");
    await ok(session, "serviceSession.login", { email: "trader@quillon.local", password });
    // An earlier file may have left this trader's Deriv link in place: connect only when asked to.
    const view = await waitFor(async () => {
      const frame = await ok(session, "state.get", { name: "frame" });
      return ["connect", "frame"].includes(frame?.main) ? frame.main : null;
    }, { what: "the connect or frame route", timeoutMs: 20000 });
    if (view === "connect") {
      rmSync(join(work, "xdg-open.hold"), { force: true });
      await control(deriv, "oauth/auto", { mode: "approve", login: "trader@deriv.local" });
      await click(session, "button", "Login with Deriv");
    }
    await byRole(session, "navigation", "Main navigation", 30000);
    // The demo account: placing asks no confirmation.
    const demo = await waitFor(async () => (await states(session, "button")).find((each) => /^Demo account \$/.test(each.name)), {
      what: "the Demo pill",
      timeoutMs: 20000,
    });
    if (demo.pressed !== "true") await click(session, "button", demo.name);
    const sold = async () =>
      (await control(deriv, "contracts", { account: "VRTC1000001" })).contracts.filter((each) => each.is_sold).length;
    const soldBefore = await sold();
    await openPositions();
    await tabIn("Positions and history", "History");
    await click(session, "button", "Today");
    await tabIn("History view", "Orders");
    const filled = async () => Number((await states(session, "definition", "Filled"))[0]?.text);
    const filledBefore = await waitFor(async () => {
      const count = await filled();
      return Number.isInteger(count) ? { count } : null;
    }, { what: "today's Filled" });
    await tabIn("Positions and history", "Positions");

    await buyBoom500(3);
    await clickRow("Boom 500, buy $");
    await click(session, "button", "Close Trade");
    await waitFor(async () => (await positions()).liveCount === 2, { what: "2 positions", timeoutMs: 20000 });
    assert.equal(await sold(), soldBefore + 1);
    await click(session, "button", "Positions menu");
    await click(session, "menuitem", "Close all positions");
    await waitFor(() => shown("No open positions"), { what: "no open positions", timeoutMs: 20000 });
    await waitFor(async () => (await sold()) === soldBefore + 3, { what: "one sell per contract", timeoutMs: 20000 });

    await tabIn("Positions and history", "History");
    await click(session, "button", "Today");
    await waitFor(async () => (await listText("Sessions"))?.startsWith("Boom 5003 trades"), { what: "the session" });
    await tabIn("History view", "Orders");
    await waitFor(async () => (await listText("Orders"))?.startsWith("Boom 500") && (await listText("Orders")).includes("3 / 3 at market"), {
      what: "3 / 3",
    });
    // At least the three: a contract an earlier journey left open on this shared account may settle meanwhile.
    await waitFor(async () => (await filled()) >= filledBefore.count + 3, { what: `Filled ${filledBefore.count + 3}` });
    await tabIn("Positions and history", "Positions");
  });
});
