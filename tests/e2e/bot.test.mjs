// The Trade screen's bot card in the real program against both stand-ins, found by role
// and accessible name: a new "demo" user runs Zavu Vazidada, loses the broker connection
// and gets it back, resumes and stops the bot, and finds the session logged today and
// the demo balance settled; then Vurizid Arodo, allowing one session a day, blocks Buy
// and Sell until it is stopped. Screenshots of the card in each state and of the dialog.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor } from "./webdriver.mjs";
import { api, apiToken, byRole, click, control, gone, keys, names, ok, pageCall, shootBoth, signInFresh, states, themedShots } from "./page.mjs";

const binary = process.env.QUILLON_BIN;
const deriv = process.env.DERIV_SANDBOX;
const shots = process.env.QUILLON_BOT_SHOTS ?? "/tmp/bot-shots";
const email = `bot-runner-${Date.now()}@quillon.local`;
const secret = "bot-runner-pass-1";

describe("the bot card", () => {
  let driver;
  let session;
  let token;

  const shoot = (name) => shootBoth(session, shots, `bot-${name}`);
  const tradeState = () => ok(session, "state.get", { name: "trade" });
  const botState = () => ok(session, "state.get", { name: "bot" });
  const cardText = async () => (await states(session, "region", "Bot"))[0]?.text ?? "";
  const badge = () => session.execute("return document.querySelector('[aria-label=\"Bot state\"]')?.textContent.trim() ?? null;");
  const badgeIs = (state, timeoutMs = 20000) =>
    waitFor(async () => (await badge()) === state, { what: `the bot's badge "${state}"`, timeoutMs });
  const admin = () => apiToken("admin@quillon.local");
  const demoBalance = async () =>
    (await api("/admin/sim_accounts", { token: await admin() })).accounts.find((each) => each.email === email)?.demo_balance ??
    null;

  async function openTrade() {
    const button = await session.execute(
      "return [...document.querySelector('nav[aria-label=\"Main navigation\"]').querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent).trim() === 'Trade');",
    );
    await session.call("POST", `/element/${Object.values(button)[0]}/click`, {});
    await byRole(session, "region", "Place trades", 20000);
  }
  // Picks an entry of a drop-down found by its label, as a person clicks the option.
  async function choose(label, option) {
    const found = await waitFor(
      () =>
        session.execute(
          "const select = [...document.querySelectorAll('select')].find((s) => [...(s.labels?.[0]?.childNodes ?? [])].filter((n) => n !== s).map((n) => n.textContent).join('').trim() === arguments[0]); return select ? [...select.options].find((o) => o.textContent.trim() === arguments[1]) ?? null : null;",
          [label, option],
        ),
      { what: `${label} › ${option}` },
    ).catch(async () => assert.fail(`${label} › ${option} not in ${(await states(session, "dialog", "Run a bot"))[0]?.text}`));
    await session.call("POST", `/element/${Object.values(found)[0]}/click`, {});
    await waitFor(
      () =>
        session.execute(
          "const select = [...document.querySelectorAll('select')].find((s) => [...(s.labels?.[0]?.childNodes ?? [])].filter((n) => n !== s).map((n) => n.textContent).join('').trim() === arguments[0]); return select.selectedOptions[0]?.textContent.trim() === arguments[1];",
          [label, option],
        ),
      { what: `${label} set to ${option}` },
    );
  }
  // As a person does: select what the field holds, then type over it.
  async function type(label, text) {
    const field = await byRole(session, "textbox", label);
    await session.execute("arguments[0].scrollIntoView({ block: 'center' });", [{ "element-6066-11e4-a52e-4f735466cecf": field }]);
    await session.call("POST", `/element/${field}/click`, {});
    await keys(session, ["\uE009", "a"], "\uE003", ...text);
    let held;
    await waitFor(
      async () =>
        (held = await session.execute(
          "return [...document.querySelectorAll('input')].find((i) => i.labels?.[0]?.textContent.trim() === arguments[0])?.value;",
          [label],
        )) === text,
      { what: label },
    ).catch(() => assert.fail(`${label} holds "${held}", typed "${text}"`));
  }
  async function runBot(name, fields) {
    await click(session, "button", "Run a bot");
    await byRole(session, "dialog", "Run a bot");
    await choose("Bot", name);
    for (const [label, text] of Object.entries(fields)) await type(label, text);
  }
  const sides = () =>
    session.execute(
      "return [...document.querySelectorAll('button')].filter((b) => /^(Buy|Sell) ×\\d+$/.test(b.textContent.trim())).map((b) => ({ name: b.textContent.trim(), disabled: b.disabled }));",
    );

  before(async () => {
    // A new user, made a demo user through the administrators' route, with the terms accepted.
    await api("/auth/register", { body: { email, first_name: "Bot", last_name: "Runner", password: secret } });
    const { users } = await api(`/admin/users?search=${encodeURIComponent(email)}`, { token: await admin() });
    await api("/admin/users/role", { token: await admin(), body: { user_id: users[0].id, role: "demo" } });
    token = (await api("/auth/login", { body: { email, password: secret } })).token;
    const terms = await api("/documents?key=terms", { token });
    await api("/documents/accept", { token, body: { version: terms.version } });

    driver = await startDriver(process.env);
    session = await Session.start(driver, binary);
    await signInFresh(session, email, secret);
  });
  // The files after this one start from a fresh profile's state: dark, signed out, no Deriv link.
  after(async () => {
    if (!session) return;
    await control(deriv, "offline", { on: false });
    await pageCall(session, "broker.setTheme", { theme: "dark" });
    await pageCall(session, "broker.disconnectDeriv");
    await pageCall(session, "serviceSession.logout");
    await session.end();
    driver.stop();
  });

  test("Zavu Vazidada runs, pauses on a lost connection, reconciles, resumes, stops, logs its session and settles", async () => {
    await openTrade();
    await byRole(session, "region", "Bot");
    assert.match(await cardText(), /No bot is running\./);
    await shoot("none");

    const before = await waitFor(demoBalance, { what: "the demo balance" });
    await runBot("Zavu Vazidada", { "Session loss limit ($)": "5" });
    // The dialog's top, with the bot and symbol chosen, where the window is too low for all of it.
    await session.execute("arguments[0].scrollTop = 0;", [
      { "element-6066-11e4-a52e-4f735466cecf": await byRole(session, "dialog", "Run a bot") },
    ]);
    await shoot("dialog");
    await click(session, "button", "Start bot");
    await gone(session, "dialog", "Run a bot");
    await badgeIs("running");
    await waitFor(async () => (await botState()).active?.tradeCount >= 1, { what: "the bot's first trade", timeoutMs: 20000 });
    assert.match(await cardText(), /Attached to Boom 500 · P\/L/);
    await shoot("running");

    // The broker stand-in goes away: the bot pauses until its trades are checked again.
    await control(deriv, "offline", { on: true });
    await byRole(session, "status", "Connection lost - reconciling trades…", 20000);
    assert.equal(await badge(), "paused");
    assert.deepEqual(await states(session, "button", "Resume"), [], "no Resume before the trades are reconciled");
    await shoot("reconciling");
    await control(deriv, "offline", { on: false });
    await byRole(session, "status", "Reconnected - trades reconciled, ready to resume", 30000);
    await shoot("paused");

    await click(session, "button", "Resume");
    await badgeIs("running");
    await gone(session, "button", "Resume");
    await click(session, "button", "Stop");
    await byRole(session, "button", "Run a bot");
    await waitFor(async () => /Zavu Vazidada: Stopped from Trade screen · P\/L/.test(await cardText()), {
      what: "the last outcome",
    });

    // The session the bot logged today, and the demo balance the service settled.
    const midnight = new Date().setHours(0, 0, 0, 0);
    const logged = await waitFor(
      async () =>
        (await api("/session/log?limit=5", { token })).sessions.find(
          (each) => each.bot_sku === "bot-zavu-vazidada" && each.time >= midnight,
        ),
      { what: "the bot's session today", timeoutMs: 20000 },
    );
    assert.equal(logged.symbol, "Boom 500");
    assert.equal(logged.simulated, true);
    assert.ok(logged.trades >= 1, JSON.stringify(logged));
    const settled = await waitFor(async () => {
      const now = await demoBalance();
      return now !== null && now !== before ? now : null;
    }, { what: "the settled demo balance", timeoutMs: 20000 });
    // The settlement's answer is the balance the Demo pill shows (grouping follows the locale).
    const pill = `Demo account $${settled.toFixed(2)}`;
    await waitFor(async () => (await names(session, "button")).some((each) => each.replaceAll(",", "") === pill), {
      what: pill,
    });
    await shoot("stopped");
  });

  test("Vurizid Arodo allowing one session a day blocks Buy and Sell until it is stopped", async () => {
    // A manual session of one trade with its target and loss limit is placeable before the monitor starts.
    for (const [label, text] of [["Number of trades", "1"], ["Stop when profit reaches ($)", "1.00"], ["Stop when loss reaches ($)", "2.00"]]) {
      await type(label, text);
    }
    let form;
    await waitFor(async () => (form = (await tradeState()).form)?.canPlace === true, { what: "Buy to be usable", timeoutMs: 20000 }).catch(
      () => assert.fail(`Buy is not usable: ${JSON.stringify(form)}`),
    );
    await runBot("Vurizid Arodo", { "Number of sessions today that blocks new sessions": "1" });
    await click(session, "button", "Start bot");
    await gone(session, "dialog", "Run a bot");
    await byRole(session, "status", "Max sessions reached (1/1)");
    const blocked = await sides();
    assert.equal(blocked.length, 2, JSON.stringify(blocked));
    assert.ok(blocked.every((each) => each.disabled), JSON.stringify(blocked));
    assert.ok((await states(session, "region", "Place trades"))[0].text.includes("Max sessions reached (1/1)"));
    // Where the window is low, the disabled Buy and Sell are scrolled into view for the shots.
    await themedShots(session, shots, "bot-blocked", {
      prepare: async () =>
        session.execute("arguments[0].scrollIntoView({ block: 'nearest' });", [
          { "element-6066-11e4-a52e-4f735466cecf": await byRole(session, "button", blocked[0].name) },
        ]),
    });

    await click(session, "button", "Stop");
    await byRole(session, "button", "Run a bot");
    await waitFor(async () => (await sides()).every((each) => !each.disabled), { what: "Buy and Sell usable again" });
  });
});
