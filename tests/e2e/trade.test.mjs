// The Trade screen in the real program against both stand-ins, found by role and
// accessible name: a "demo" user's signal, batch and settled balance; a Deriv login with
// only a demo account whose live batch reaches its target on a forced spike; a lot size
// below the broker's minimum stake; the real-money confirmation; and screenshots.
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { existsSync, rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor } from "./webdriver.mjs";
import { acceptTerms, api, apiToken, byRole, click, control, gone, keys, names, ok, pageCall, states, themedShots } from "./page.mjs";

const binary = process.env.QUILLON_BIN;
const deriv = process.env.DERIV_SANDBOX;
const service = process.env.QUILLON_SERVICE;
const password = process.env.QUILLON_SERVICE_PASSWORD;
const work = process.env.QUILLON_E2E_WORK;
const shots = process.env.QUILLON_TRADE_SHOTS ?? "/tmp/tradee2e-shots";
const shimFolder = join(dirname(fileURLToPath(import.meta.url)), "bin");
const env = { ...process.env, PATH: `${shimFolder}:${process.env.PATH}` };
const storeFile = join(process.env.XDG_DATA_HOME, "com.quillon.app", "local_store.db");

/** One record of the program's local store as JSON, or null when absent. */
function stored(key) {
  if (!existsSync(storeFile)) return null;
  const text = execFileSync("sqlite3", ["-readonly", storeFile, `SELECT value FROM entries WHERE key = '${key}';`], {
    encoding: "utf8",
  }).trim();
  return text ? JSON.parse(text) : null;
}

describe("the Trade screen", () => {
  let driver;
  let session;

  const tradeState = () => ok(session, "state.get", { name: "trade" });
  const toastText = async () => (await states(session, "region", "Notifications"))[0]?.text ?? "";
  const toasted = (text, timeoutMs = 15000) =>
    waitFor(async () => (await toastText()).includes(text), { what: `the toast "${text}"`, timeoutMs });
  const contracts = async (account) => (await control(deriv, "contracts", { account })).contracts;

  async function openScreen(name) {
    const button = await session.execute(
      "return [...document.querySelector('nav[aria-label=\"Main navigation\"]').querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent).trim() === arguments[0]);",
      [name],
    );
    await session.call("POST", `/element/${Object.values(button)[0]}/click`, {});
    await byRole(session, "region", name === "Trade" ? "Place trades" : "Positions and history", 20000);
  }
  // Types into a form field found by its label, then waits for the core's form to hold it.
  const formKey = { "Lots per trade": "lots", "Number of trades": "count", "Stop when profit reaches ($)": "target",
    "Stop when loss reaches ($)": "limit" };
  async function fill(label, text) {
    // As a person does: select what the field holds, then type over it.
    await click(session, "textbox", label);
    await keys(session, ["\uE009", "a"], "\uE003", ...text);
    let held;
    await waitFor(async () => (held = (await tradeState()).form?.[formKey[label]]) === text, { what: label }).catch(() =>
      assert.fail(`${label} holds "${held}", typed "${text}"`),
    );
  }
  async function order({ symbol = "Boom 500", lots, count, target, limit }) {
    await click(session, "tab", symbol);
    // The first price may bring a suggested lot size: the form is filled after it.
    await waitFor(async () => {
      const state = await tradeState();
      return state.symbol?.label === symbol && state.price !== null;
    }, { what: `${symbol} and its price`, timeoutMs: 20000 });
    if (lots !== undefined) await fill("Lots per trade", lots);
    if (count !== undefined) await fill("Number of trades", count);
    if (target !== undefined) await fill("Stop when profit reaches ($)", target);
    if (limit !== undefined) await fill("Stop when loss reaches ($)", limit);
  }
  // Scrolls an element found by role and name into view: at 980×640 the order card sits below the chart.
  const reveal = async (role, name) =>
    session.execute("arguments[0].scrollIntoView({ block: 'center' });", [
      { "element-6066-11e4-a52e-4f735466cecf": await byRole(session, role, name) },
    ]);
  const canPlace = (side) =>
    waitFor(async () => (await tradeState()).form?.canPlace === true, { what: `${side} to be usable`, timeoutMs: 20000 });

  async function signIn(email) {
    await acceptTerms(email);
    const held = await ok(session, "state.get", { name: "serviceSession" });
    if (held?.user) await ok(session, "serviceSession.logout");
    await ok(session, "serviceSession.login", { email, password });
  }
  // "Login with Deriv" as the given Deriv login; the browser stand-in approves at once.
  async function connectDeriv(login) {
    rmSync(join(work, "xdg-open.hold"), { force: true });
    await control(deriv, "oauth/auto", { mode: "approve", login });
    await click(session, "button", "Login with Deriv");
    await byRole(session, "navigation", "Main navigation", 30000);
  }
  async function disconnectDeriv() {
    await ok(session, "broker.disconnectDeriv");
    await byRole(session, "button", "Login with Deriv");
  }

  before(async () => {
    driver = await startDriver(env);
    session = await Session.start(driver, binary);
    await waitFor(() => session.execute("return document.readyState === 'complete' && !!window.__quillonReceive;"), {
      what: "the page",
    });
    await waitFor(async () => (await ok(session, "state.get", { name: "serviceSession" }))?.ready, {
      what: "the service session",
      timeoutMs: 20000,
    });
  });
  // The files after this one start from a fresh profile's state: dark, signed out.
  after(async () => {
    if (!session) return;
    await pageCall(session, "broker.setAdvancedMode", { on: false });
    await pageCall(session, "broker.setTheme", { theme: "dark" });
    await pageCall(session, "broker.disconnectDeriv");
    await pageCall(session, "serviceSession.logout");
    await session.end();
    driver.stop();
  });

  test("a demo user: the signal, Buy ×2, the spike closes the session at its target, the Demo pill settles", async () => {
    await signIn("demo@quillon.local");
    await byRole(session, "navigation", "Main navigation", 30000);
    await openScreen("Trade");
    await control(service, "demo-trigger", { email: "demo@quillon.local", symbol: "BOOM500", direction: "up" });
    await byRole(session, "region", "Signal — Boom 500", 30000);

    const admin = await apiToken("admin@quillon.local");
    const demoBalance = async () =>
      (await api("/admin/sim_accounts", { token: admin })).accounts.find((each) => each.email === "demo@quillon.local")
        ?.demo_balance ?? null;
    const before = await demoBalance();
    await order({ count: "2", target: "1.00", limit: "2.00" });
    await canPlace("Buy");
    await click(session, "button", "Buy ×2");
    await waitFor(async () => (await tradeState()).trades.length === 2, { what: "2 live trades", timeoutMs: 20000 });
    assert.equal((await tradeState()).engine, "simulated");
    await byRole(session, "region", "Spike incoming — Boom 500", 30000);
    await toasted("Session target reached — closing all trades — Boom 500", 40000);
    await waitFor(async () => (await tradeState()).trades.length === 0, { what: "every trade closed", timeoutMs: 20000 });
    await gone(session, "region", "Spike incoming — Boom 500");

    // The balance the service settled, shown on the Demo pill.
    const settled = await waitFor(async () => {
      const now = await demoBalance();
      return now !== null && now !== before ? now : null;
    }, { what: "the service to settle the session", timeoutMs: 20000 });
    // Grouping follows the locale the program runs in.
    const pill = `Demo account $${settled.toFixed(2)}`;
    let shownPills = [];
    await waitFor(async () => {
      shownPills = (await names(session, "button")).filter((each) => /^(Real|Demo) account/.test(each)).map((each) => each.replaceAll(",", ""));
      return shownPills.includes(pill);
    }, { what: pill, timeoutMs: 20000 }).catch(() => assert.fail(`${pill} not among ${JSON.stringify(shownPills)}`));
    await ok(session, "serviceSession.logout");
  });

  test("a Deriv login with only a demo account: no dialog, a forced spike reaches the target, every contract sold", async () => {
    await signIn("trader@quillon.local");
    // This journey needs the demo-only Deriv login: a link an earlier file left in place goes first.
    const view = await waitFor(async () => {
      const frame = await ok(session, "state.get", { name: "frame" });
      return ["connect", "frame"].includes(frame?.main) ? frame.main : null;
    }, { what: "the connect or frame route", timeoutMs: 20000 });
    if (view === "frame") await ok(session, "broker.disconnectDeriv");
    await byRole(session, "heading", "Connect your Deriv account", 20000);
    await connectDeriv("demo@deriv.local");
    await openScreen("Trade");
    await order({ lots: "0.10", count: "2", target: "1.00", limit: "2.00" });
    await canPlace("Buy");
    await click(session, "button", "Buy ×2");
    await waitFor(async () => (await contracts("VRTC1000002")).length === 2, { what: "2 contracts", timeoutMs: 20000 });
    assert.deepEqual(await states(session, "dialog"), [], "a demo account places without a confirmation");
    assert.equal((await tradeState()).engine, "live");
    await waitFor(() => stored("quillon_active_sessions")?.BOOM500, { what: "the live batch record" });

    await control(deriv, "spike", { symbol: "BOOM500", direction: "up" });
    await toasted("Session target reached — closing all trades — Boom 500", 30000);
    await waitFor(async () => (await contracts("VRTC1000002")).every((each) => each.is_sold), {
      what: "every contract sold",
      timeoutMs: 20000,
    });
    await waitFor(() => !stored("quillon_active_sessions")?.BOOM500, { what: "the live batch record gone" });
    const [latest] = stored("quillon_sessions");
    assert.equal(latest.symbol, "Boom 500");
    assert.equal(latest.trades, 2);
    assert.ok(latest.result > 0, JSON.stringify(latest));
  });

  test("lots 0.01 is refused with its toast and the form's line; nothing is bought", async () => {
    const before = (await contracts("VRTC1000002")).length;
    await order({ lots: "0.01", count: "1" });
    await canPlace("Buy");
    await click(session, "button", "Buy ×1");
    const line = "This lot size needs a stake of at least $1.00 per trade on this symbol.";
    await toasted(line);
    await waitFor(async () => (await states(session, "alert")).some((each) => each.text.startsWith(line)), {
      what: "the form's line",
    });
    assert.equal((await tradeState()).trades.length, 0);
    assert.equal((await contracts("VRTC1000002")).length, before);
    await disconnectDeriv();
  });

  test("a real account asks 'Confirm real-money trade': Cancel buys nothing, Confirm Buy places", async () => {
    await connectDeriv("trader@deriv.local");
    const real = await waitFor(
      async () => (await states(session, "button")).find((each) => /^Real account \$/.test(each.name)),
      { what: "the Real pill", timeoutMs: 20000 },
    );
    if (real.pressed !== "true") await click(session, "button", real.name);
    await waitFor(async () => (await states(session, "button", real.name))[0]?.pressed === "true", { what: "Real active" });
    await openScreen("Trade");
    await order({ lots: "0.10", count: "1", target: "1.00", limit: "2.00" });
    await canPlace("Buy");

    await click(session, "button", "Buy ×1");
    await byRole(session, "dialog", "Confirm real-money trade");
    const text = (await states(session, "dialog", "Confirm real-money trade"))[0].text;
    assert.match(text, /Placing 1 Buy trades? risking \$\d+\.\d\d total\. Session ends automatically at \+\$1\.00 profit or -\$2\.00 loss\./);
    assert.match(text, /Profit per point: \$\d+\.\d\d/);
    assert.equal((await contracts("CR1000001")).length, 0, "nothing bought while the dialog is open");
    await click(session, "button", "Cancel");
    await gone(session, "dialog", "Confirm real-money trade");
    assert.equal((await tradeState()).confirm, null);
    assert.equal((await contracts("CR1000001")).length, 0, "nothing bought after Cancel");

    await click(session, "button", "Buy ×1");
    await click(session, "button", "Confirm Buy");
    await waitFor(async () => (await contracts("CR1000001")).length === 1, { what: "the real contract", timeoutMs: 20000 });
    await ok(session, "trade.closeAll");
    await waitFor(async () => (await contracts("CR1000001")).every((each) => each.is_sold), { what: "sold again", timeoutMs: 20000 });
  });

  test("screenshots: idle, the breakdown, advanced mode with warnings, both dialogs, a running session", async () => {
    // Still the real account of the journey before.
    await order({ lots: "0.10", count: "1", target: "1.00", limit: "2.00" });
    await canPlace("Buy");
    await themedShots(session, shots, "trade-idle");

    await click(session, "button", "How was this calculated?");
    await waitFor(async () => (await states(session, "button", "How was this calculated?"))[0]?.expanded === "true", {
      what: "the breakdown open",
    });
    await themedShots(session, shots, "trade-breakdown", { prepare: () => reveal("button", "How was this calculated?") });
    await click(session, "button", "How was this calculated?");

    await themedShots(session, shots, "trade-help", {
      // The breakdown's shots leave the card scrolled with its head under the top bar.
      prepare: () =>
        reveal("button", "How sizing works")
          .then(() => click(session, "button", "How sizing works"))
          .then(() => byRole(session, "dialog", "How sizing works")),
      tidy: () => click(session, "button", "Close").then(() => gone(session, "dialog", "How sizing works")),
    });
    await themedShots(session, shots, "trade-confirm", {
      prepare: () => click(session, "button", "Buy ×1").then(() => byRole(session, "dialog", "Confirm real-money trade")),
      tidy: () => click(session, "button", "Cancel").then(() => gone(session, "dialog", "Confirm real-money trade")),
    });
    assert.equal((await contracts("CR1000001")).filter((each) => !each.is_sold).length, 0, "the shots bought nothing");

    await ok(session, "broker.setAdvancedMode", { on: true });
    await byRole(session, "textbox", "Take profit each");
    await order({ count: "5", limit: "0.02" });
    await waitFor(async () => (await tradeState()).form.warnings.length > 0, { what: "a warning" });
    const warning = (await tradeState()).form.warnings[0];
    await byRole(session, "note", warning);
    await themedShots(session, shots, "trade-advanced", { prepare: () => reveal("note", warning) });
    await ok(session, "broker.setAdvancedMode", { on: false });

    await order({ count: "1", limit: "2.00" });
    await canPlace("Buy");
    await click(session, "button", "Buy ×1");
    await click(session, "button", "Confirm Buy");
    await byRole(session, "region", "Session progress", 20000);
    await waitFor(async () => (await states(session, "tab", "Boom 500"))[0]?.text.includes("Active"), { what: "the Active badge" });
    await themedShots(session, shots, "trade-running");
    await ok(session, "trade.closeAll");
    await waitFor(async () => (await contracts("CR1000001")).every((each) => each.is_sold), { what: "sold", timeoutMs: 20000 });
  });
});
