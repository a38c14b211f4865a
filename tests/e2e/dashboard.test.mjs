// The Dashboard in the real program against both stand-ins: a demo user's favourite
// market with its price and change, the public counts and the tutorial's thumbnail
// (served by the core as same-origin media), today's sessions, "Trade this market",
// the Telegram invitation, and screenshots.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor } from "./webdriver.mjs";
import { acceptTerms, api, apiToken, byRole, click, control, gone, ok, pageCall, states } from "./page.mjs";

const binary = process.env.QUILLON_BIN;
const work = process.env.QUILLON_E2E_WORK;
const service = process.env.QUILLON_SERVICE;
const password = process.env.QUILLON_SERVICE_PASSWORD;
const shots = process.env.QUILLON_DASHBOARD_SHOTS ?? "/tmp/dashboard-shots";
const shimDir = join(work, "dashboard-opener-shim");
const openerLog = join(work, "dashboard-opener.log");
const storeFile = join(process.env.XDG_DATA_HOME, "com.quillon.app", "local_store.db");
const DEMO = "demo@quillon.local";

const openedUrls = () => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : []);
const sql = (statement) => execFileSync("sqlite3", [storeFile, statement], { encoding: "utf8" }).trim();
const quote = (text) => `'${String(text).replaceAll("'", "''")}'`;
const storeSet = (key, value) => sql(`INSERT OR REPLACE INTO entries (key, value) VALUES (${quote(key)}, ${quote(value)});`);
const storeGet = (key) => sql(`SELECT value FROM entries WHERE key = ${quote(key)};`);
const storeDelete = (key) => sql(`DELETE FROM entries WHERE key = ${quote(key)};`);

describe("the Dashboard", () => {
  let driver;
  let session;
  const env = { ...process.env };

  const text = (css) => session.execute("return document.querySelector(arguments[0])?.textContent ?? null;", [css]);
  const figure = (title) => text(`[aria-label="${title}"] .dashboard__figure-value`);

  async function startProgram() {
    driver = await startDriver(env);
    session = await Session.start(driver, binary);
    await waitFor(() => session.execute("return document.readyState === 'complete' && !!window.__quillonReceive;"), { what: "the page" });
    // Every favourite the page receives, to see the first price of each symbol.
    await session.execute(`
      window.__favourites = [];
      const receive = window.__quillonReceive;
      window.__quillonReceive = (message) => {
        if (message && message.state === "dashboard" && message.value) window.__favourites.push(message.value.favourite);
        receive(message);
      };`);
    const held = await waitFor(async () => {
      const state = await ok(session, "state.get", { name: "serviceSession" });
      return state?.ready ? state : null;
    }, { what: "the service session", timeoutMs: 20000 });
    return held;
  }
  async function endProgram() {
    await session.end();
    driver.stop();
    session = undefined;
  }
  // Each entry into the main frame starts the Dashboard afresh.
  async function enter() {
    await ok(session, "serviceSession.login", { email: DEMO, password });
    await byRole(session, "region", "Dashboard", 20000);
  }
  async function leave() {
    await ok(session, "serviceSession.logout");
    await byRole(session, "region", "Sign in to Quillon", 20000);
  }
  async function shoot(name, sizes = [[1280, 800], [980, 640]]) {
    mkdirSync(shots, { recursive: true });
    for (const [width, height] of sizes) {
      await session.setWindowRect({ width, height });
      await waitFor(async () => (await session.execute("return window.innerWidth;")) <= width, { what: "the size" });
      for (const theme of ["dark", "light"]) {
        await session.execute("document.documentElement.dataset.theme = arguments[0];", [theme]);
        await new Promise((resolve) => setTimeout(resolve, 250)); // transitions settle
        const png = await session.screenshot();
        writeFileSync(join(shots, `${name}-${width}x${height}-${theme}.png`), Buffer.from(png, "base64"));
      }
    }
    await session.execute("document.documentElement.dataset.theme = 'dark';");
    await session.setWindowRect({ width: 1280, height: 800 });
  }

  before(async () => {
    mkdirSync(shimDir, { recursive: true });
    writeFileSync(join(shimDir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`);
    chmodSync(join(shimDir, "xdg-open"), 0o755);
    env.PATH = `${shimDir}:${process.env.PATH}`;
    await acceptTerms(DEMO);
    const held = await startProgram();
    if (held.user) await leave();
    // A fresh favourite, as a new user has.
    await api("/dashboard/favorite_symbol", { token: await apiToken(DEMO), body: { symbol: "BOOM500" } });
    await enter();
  });
  after(async () => {
    if (!session) return;
    storeSet("quillon_tg_nudge", "never");
    await pageCall(session, "broker.setTheme", { theme: "dark" });
    await pageCall(session, "serviceSession.logout");
    await endProgram();
  });

  test("a demo user's favourite: Boom 500 starred at 3 decimals from +0.00; Boom 1000 at 2, afresh, kept at the service", async () => {
    const star = async (label) => (await states(session, "button", label))[0]?.pressed;
    await waitFor(async () => (await star("Boom 500")) === "true", { what: "the Boom 500 star" });
    const firstPriced = (code) =>
      session.execute("return window.__favourites.find((f) => f.code === arguments[0] && f.priceText !== null) ?? null;", [code]);
    const first = await waitFor(() => firstPriced("BOOM500"), { what: "a Boom 500 price", timeoutMs: 15000 });
    assert.match(first.priceText, /^\d+\.\d{3}$/);
    assert.equal(first.changeText, "+0.00 (+0.00%)");
    await waitFor(async () => /^\d+\.\d{3}$/.test((await text(".fav__price")) ?? ""), { what: "the price shown" });
    await session.execute("window.__favourites = [];");

    await click(session, "button", "Boom 1000");
    await waitFor(async () => (await star("Boom 1000")) === "true", { what: "the Boom 1000 star" });
    // The first price of the new favourite is its base: the change starts again.
    const second = await waitFor(() => firstPriced("BOOM1000"), { what: "a Boom 1000 price", timeoutMs: 15000 });
    assert.match(second.priceText, /^\d+\.\d{2}$/);
    assert.equal(second.changeText, "+0.00 (+0.00%)");
    await waitFor(async () => (await text(".fav__label")) === "Boom 1000", { what: "the Boom 1000 card" });
    assert.equal((await states(session, "button", "Boom 500"))[0]?.pressed, "false");
    const token = await apiToken(DEMO);
    await waitFor(async () => (await api("/account/status", { token, body: {} })).favorite_symbol === "BOOM1000", {
      what: "the favourite at the service",
    });
  });

  test("the counts and the tutorial's thumbnail; a click hands the watch link to the desktop", async () => {
    await waitFor(async () => /^\d+$/.test((await figure("Total traders")) ?? ""), { what: "the counts" });
    assert.match(await figure("Active now"), /^\d+$/);
    const src = await waitFor(() => session.execute("return document.querySelector('.tutorial img')?.getAttribute('src') ?? null;"), {
      what: "the thumbnail",
      timeoutMs: 15000,
    });
    assert.equal(src, "app://localhost/media/video-thumb/quillon-intro");
    const before = openedUrls().length;
    await click(session, "button", "Watch tutorial on YouTube");
    const opened = await waitFor(() => openedUrls()[before], { what: "the watch link" });
    assert.equal(opened, `${service}/watch?v=quillon-intro`);
    await shoot("dashboard");
  });

  // The host hands app://localhost/media/ to the core's media route, which serves the thumbnail.
  test("the thumbnail image loads from the core", async () => {
    await waitFor(
      () => session.execute("const img = document.querySelector('.tutorial img'); return !!img && img.complete && img.naturalWidth > 0;"),
      { what: "the loaded thumbnail", timeoutMs: 15000 },
    );
  });

  test("a link that is not a video gives the placeholder", async () => {
    await control(service, "settings", { dashboard_video_url: "https://quillon.example/help" });
    try {
      await leave();
      await enter();
      await waitFor(async () => (await text(".tutorial"))?.includes("Tutorial video coming soon"), { what: "the placeholder" });
      assert.equal(await session.execute("return document.querySelector('.tutorial img');"), null);
    } finally {
      await control(service, "settings", { dashboard_video_url: "https://youtu.be/quillon-intro" });
    }
  });

  test("today's sessions: yesterday's left out, newest first, with their sum; Trade this market opens Trade", async () => {
    const midnight = new Date();
    midnight.setHours(0, 0, 0, 0);
    const today = Math.max(midnight.getTime() + 60_000, Date.now() - 3_600_000);
    storeSet(
      "quillon_sessions",
      JSON.stringify([
        { time: today + 120_000, symbol: "Boom 500", trades: 3, result: 2.5 },
        { time: today, symbol: "Crash 500", trades: 1, result: -1.25 },
        { time: midnight.getTime() - 60_000, symbol: "Boom 1000", trades: 4, result: 50 },
      ]),
    );
    await leave();
    await enter();
    const rows = await waitFor(async () => {
      const list = await session.execute(
        "return [...document.querySelectorAll('[aria-labelledby=recent-title] tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent));",
      );
      return list.length === 2 ? list : null;
    }, { what: "two rows" });
    assert.deepEqual(rows.map((row) => row.slice(1)), [
      ["Boom 500", "3", "$2.50"],
      ["Crash 500", "1", "-$1.25"],
    ]);
    assert.equal(await figure("Today's P/L"), "+$1.25");
    assert.equal(await figure("Sessions today"), "2");
    storeDelete("quillon_sessions");

    await click(session, "button", "Trade this market");
    await waitFor(async () => (await session.execute("return document.querySelector('header h1').textContent;")) === "Trade", {
      what: "the Trade page",
    });
    await click(session, "button", "Dashboard");
  });

  test("the invitation: Don't show this again survives a restart; Join reaches the desktop", async () => {
    storeDelete("quillon_tg_nudge");
    await leave();
    await enter();
    await byRole(session, "dialog", "Join Quillon on Telegram");
    await shoot("invitation", [[1280, 800], [980, 640]]);
    await click(session, "button", "Don't show this again");
    await gone(session, "dialog", "Join Quillon on Telegram");
    assert.equal(storeGet("quillon_tg_nudge"), "never");
    await endProgram();
    await startProgram();
    await byRole(session, "region", "Dashboard", 20000);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal((await states(session, "dialog", "Join Quillon on Telegram")).length, 0);

    storeDelete("quillon_tg_nudge");
    await leave();
    await enter();
    const before = openedUrls().length;
    await click(session, "button", "Join our Telegram");
    const opened = await waitFor(() => openedUrls()[before], { what: "the channel" });
    assert.match(opened, /^https:\/\/t\.me\//);
    assert.ok(Number(storeGet("quillon_tg_nudge")) > Date.now() + 259_000_000);
  });
});
