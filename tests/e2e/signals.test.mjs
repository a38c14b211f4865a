// The Signals screen in the real program against both stand-ins, for a new user given
// the "demo" role by an administrator: the signal robots in the service's order, a
// Telegram subscription through the desktop's link opener (a recording stand-in first
// on PATH) confirmed by the service within one poll, the subscription kept across
// navigation, and a failing catalogue with its Retry. Screenshots of the loaded,
// loading and failed screen at both sizes in both themes.
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor } from "./webdriver.mjs";
import { api, apiToken, byRole, click, control, goTo, names, ok, pageCall, shootBoth, signInFresh, states } from "./page.mjs";

const binary = process.env.QUILLON_BIN;
const work = process.env.QUILLON_E2E_WORK;
const service = process.env.QUILLON_SERVICE;
const shimDir = join(work, "signals-opener-shim");
const openerLog = join(work, "signals-opener.log");
const shots = process.env.QUILLON_SIGNALS_SHOTS ?? "/tmp/finishA-shots/signals";

const email = `signals-${Date.now()}@quillon.local`;
const secret = "Signals#2026 pass";
const subscribe = "Subscribe to Telegram signals";
const subscribed = "Subscribed to signals ✓";
const failedText = "Could not load signals - check your connection and try again.";

// Stands in for the desktop's URL opener: records the address it was handed.
function installOpenerShim() {
  mkdirSync(shimDir, { recursive: true });
  writeFileSync(join(shimDir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`);
  chmodSync(join(shimDir, "xdg-open"), 0o755);
}
const openedUrls = () => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : []);

// The service stand-in of this run, paused and resumed to hold the catalogue's answer
// while the loading card is photographed.
function servicePid() {
  const data = join(work, "service-data");
  for (const entry of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (args[0].endsWith("quillon-service") && args.includes(data)) return Number(entry);
    } catch {
      // The process ended while we looked.
    }
  }
  throw new Error("the service stand-in of this run was not found");
}

// A robot's card: a group named by the robot, with its control's text and state.
const ROBOT = `
  const card = [...document.querySelectorAll('[role="group"]')].find((group) =>
    document.getElementById(group.getAttribute("aria-labelledby"))?.textContent.trim() === arguments[0]);
  const button = card?.querySelector("button");
  return card ? { button: button?.textContent.trim() ?? null, disabled: button?.disabled ?? null } : null;
`;
const robot = (session, name) => session.execute(ROBOT, [name]);
const robotNames = (session) =>
  session.execute(
    "return [...document.querySelectorAll('main [role=\"group\"][aria-labelledby]')].map((g) => document.getElementById(g.getAttribute('aria-labelledby')).textContent.trim());",
  );

describe("the Signals screen", () => {
  let driver;
  let session;

  const shoot = (name) => shootBoth(session, shots, `signals-${name}`);

  before(async () => {
    installOpenerShim();
    // A new user, made a demo user through the administrators' route, with the terms accepted.
    await api("/auth/register", { body: { email, first_name: "Signal", last_name: "Reader", password: secret } });
    const admin = await apiToken("admin@quillon.local");
    const { users } = await api(`/admin/users?search=${encodeURIComponent(email)}`, { token: admin });
    await api("/admin/users/role", { token: admin, body: { user_id: users[0].id, role: "demo" } });
    const token = (await api("/auth/login", { body: { email, password: secret } })).token;
    const terms = await api("/documents?key=terms", { token });
    await api("/documents/accept", { token, body: { version: terms.version } });

    driver = await startDriver({ ...process.env, PATH: `${shimDir}:${process.env.PATH}` });
    session = await Session.start(driver, binary);
    await signInFresh(session, email, secret, 20000);
  });
  // The files after this one start from a fresh profile's state: dark, signed out.
  after(async () => {
    if (!session) return;
    await pageCall(session, "serviceSession.logout");
    await session.end();
    driver.stop();
  });

  test("the four signal robots in the service's order, and no automated bot", async () => {
    await goTo(session, "Signals");
    await byRole(session, "heading", "My Signals");
    await waitFor(async () => (await robotNames(session)).length > 0, { what: "the robots" });
    assert.deepEqual(await robotNames(session), ["Vedod Ezo", "Boom Spike", "Crash Spike", "Trend Rider"]);
    for (const name of ["Vedod Ezo", "Boom Spike", "Crash Spike", "Trend Rider"]) {
      assert.deepEqual(await robot(session, name), { button: subscribe, disabled: false });
    }
    await shoot("loaded");
  });

  test("subscribing hands an https link to the opener, waits for Telegram, and shows the confirmation within one poll", async () => {
    const before = openedUrls().length;
    await session.call("POST", `/element/${await byRole(session, "group", "Boom Spike")}/element`, {
      using: "css selector",
      value: "button",
    }).then((found) => session.call("POST", `/element/${Object.values(found)[0]}/click`, {}));
    const link = await waitFor(() => openedUrls()[before], { what: "the subscribe link" });
    assert.equal(new URL(link).protocol, "https:");
    await waitFor(async () => (await robot(session, "Boom Spike")).button === "Waiting for Telegram…", {
      what: "the waiting control",
    });
    assert.equal((await robot(session, "Boom Spike")).disabled, true);
    await shoot("waiting");

    await control(service, "telegram-confirm", { email, bot_sku: "bot-boom-spike" });
    // One poll every 3 s: the confirmation shows by the next one.
    await waitFor(async () => (await robot(session, "Boom Spike")).button === subscribed, {
      what: "the subscribed control",
      timeoutMs: 4500,
    });
    assert.equal((await robot(session, "Boom Spike")).disabled, true);
    const listed = await control(service, `telegram?email=${encodeURIComponent(email)}`, undefined, "GET");
    assert.deepEqual(listed, { pending: [], subscribed: ["bot-boom-spike"] });

    // Leaving unmounts the screen; returning shows the subscription with the list.
    await goTo(session, "Dashboard");
    await goTo(session, "Signals");
    await waitFor(async () => (await robotNames(session)).length === 4, { what: "the robots again" });
    assert.equal((await robot(session, "Boom Spike")).button, subscribed);
    assert.equal((await robot(session, "Crash Spike")).button, subscribe);
    await shoot("subscribed");
  });

  test("a failing catalogue shows the error card; Retry loads the list; the loading card shows while the service is slow", async () => {
    await goTo(session, "Dashboard");
    await control(service, "fail", { path: "/bots/manifest", count: 1 });
    await goTo(session, "Signals");
    // The error card is an alert holding the text and its Retry button.
    await waitFor(async () => (await states(session, "alert")).some((each) => each.text.startsWith(failedText)), {
      what: "the error card",
    });
    assert.deepEqual(await robotNames(session), []);
    await shoot("error");

    // The service holds its answers while paused: Retry shows the loading card meanwhile.
    const pid = servicePid();
    process.kill(pid, "SIGSTOP");
    try {
      await click(session, "button", "Retry");
      await byRole(session, "status", "Loading signals…");
      await shoot("loading");
    } finally {
      process.kill(pid, "SIGCONT");
    }
    await waitFor(async () => (await robotNames(session)).length === 4, { what: "the robots after Retry" });
    assert.deepEqual(await names(session, "alert"), []);
    assert.equal((await robot(session, "Boom Spike")).button, subscribed);
  });
});
