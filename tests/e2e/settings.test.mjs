// The Account page in the real program against both stand-ins: a connected trader's
// Deriv card (masked ids, balances), disconnecting (declined, failed, done), the theme
// kept across a restart, the sound switch, the terms, signing out, and a demo user's
// simulated access; with screenshots.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor } from "./webdriver.mjs";
import { acceptTerms, byRole, click, control, gone, keys, ok, pageCall, states } from "./page.mjs";

const binary = process.env.QUILLON_BIN;
const work = process.env.QUILLON_E2E_WORK;
const deriv = process.env.DERIV_SANDBOX;
const service = process.env.QUILLON_SERVICE;
const password = process.env.QUILLON_SERVICE_PASSWORD;
const shots = process.env.QUILLON_SETTINGS_SHOTS ?? "/tmp/settings-shots";
const shimDir = join(work, "settings-opener-shim");
const openerLog = join(work, "settings-opener.log");
const storeFile = join(process.env.XDG_DATA_HOME, "com.quillon.app", "local_store.db");
const TRADER = "trader@quillon.local";
const DEMO = "demo@quillon.local";

const openedUrls = () => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : []);
const storeGet = (key) => execFileSync("sqlite3", [storeFile, `SELECT value FROM entries WHERE key = '${key}';`], { encoding: "utf8" }).trim();

describe("the Account page", () => {
  let driver;
  let session;
  const env = { ...process.env };

  async function startProgram() {
    driver = await startDriver(env);
    session = await Session.start(driver, binary);
    await waitFor(() => session.execute("return document.readyState === 'complete' && !!window.__quillonReceive;"), { what: "the page" });
    return waitFor(async () => {
      const state = await ok(session, "state.get", { name: "serviceSession" });
      return state?.ready ? state : null;
    }, { what: "the service session", timeoutMs: 20000 });
  }
  async function endProgram() {
    await session.end();
    driver.stop();
    session = undefined;
  }
  async function signIn(email) {
    await acceptTerms(email);
    await ok(session, "serviceSession.login", { email, password });
  }
  async function connectDeriv() {
    await control(deriv, "oauth/auto", { mode: "approve", login: "trader@deriv.local" });
    const before = openedUrls().length;
    await click(session, "button", "Login with Deriv");
    const address = await waitFor(() => openedUrls()[before], { what: "the consent address" });
    const consent = await fetch(address, { redirect: "manual" });
    const redirect = consent.headers.get("location");
    assert.ok(redirect, `the consent page answered ${consent.status}`);
    await ok(session, "broker.completeLogin", { text: redirect });
    await byRole(session, "navigation", "Main navigation", 20000);
  }
  async function openAccount() {
    await click(session, "button", "Account");
    await byRole(session, "region", "Account");
  }
  const accountRows = () =>
    session.execute(
      "return [...document.querySelectorAll('table[aria-label=Accounts] tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent));",
    );
  const derivLink = async () => (await control(service, `deriv-link?email=${encodeURIComponent(TRADER)}`, undefined, "GET")).link;
  const toasts = () => session.execute("return [...document.querySelectorAll('.toast')].map((t) => t.textContent);");
  async function shoot(name) {
    mkdirSync(shots, { recursive: true });
    for (const [width, height] of [[1280, 800], [980, 640]]) {
      await session.setWindowRect({ width, height });
      await waitFor(async () => (await session.execute("return window.innerWidth;")) <= width, { what: "the size" });
      for (const theme of ["dark", "light"]) {
        await session.execute("document.documentElement.dataset.theme = arguments[0];", [theme]);
        await new Promise((resolve) => setTimeout(resolve, 250));
        const png = await session.screenshot();
        writeFileSync(join(shots, `${name}-${width}x${height}-${theme}.png`), Buffer.from(png, "base64"));
      }
    }
    const kept = (await ok(session, "state.get", { name: "brokerSession" }))?.theme ?? "dark";
    await session.execute("document.documentElement.dataset.theme = arguments[0];", [kept]);
    await session.setWindowRect({ width: 1280, height: 800 });
  }

  before(async () => {
    mkdirSync(shimDir, { recursive: true });
    writeFileSync(join(shimDir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`);
    chmodSync(join(shimDir, "xdg-open"), 0o755);
    env.PATH = `${shimDir}:${process.env.PATH}`;
    const held = await startProgram();
    if (held.user) await ok(session, "serviceSession.logout");
    await signIn(TRADER);
    const main = await waitFor(async () => (await ok(session, "state.get", { name: "frame" }))?.main, { what: "the main view", timeoutMs: 20000 });
    if (main !== "frame") await connectDeriv();
    await openAccount();
  });
  after(async () => {
    if (!session) return;
    await pageCall(session, "broker.setTheme", { theme: "dark" });
    await pageCall(session, "support.setMuted", { muted: false });
    await pageCall(session, "broker.disconnectDeriv");
    await pageCall(session, "serviceSession.logout");
    await endProgram();
  });

  test("a connected trader sees masked ids and balances", async () => {
    const rows = await waitFor(async () => {
      const list = await accountRows();
      return list.length > 0 && list.every((row) => row[3] !== "—") ? list : null;
    }, { what: "the accounts with balances", timeoutMs: 15000 });
    for (const [id, type, , balance] of rows) {
      assert.match(id, /\*/);
      assert.match(type, /^(Real|Demo)$/);
      assert.match(balance, /^\d+\.\d{2}$/);
    }
    // The active login's reveal button; the account table's ids stay masked.
    const reveals = await session.execute(
      "return document.querySelectorAll('[role=region][aria-label=Account] button[aria-label=\"Show Deriv account id\"]').length;",
    );
    assert.equal(reveals, 1);
    await shoot("account-real");
  });

  test("disconnecting: declined does nothing, a failure toasts, accepted gives the connect screen and drops the link", async () => {
    assert.ok(await derivLink());
    const answerDialog = async (accept) => {
      await waitFor(() => session.call("GET", "/alert/text").then(() => true, () => false), { what: "the confirmation" });
      assert.match(await session.call("GET", "/alert/text"), /^Disconnect your Deriv account from Quillon/);
      await session.call("POST", accept ? "/alert/accept" : "/alert/dismiss", {});
    };
    const press = () => session.execute("document.querySelector('.settings__disconnect').click();");

    await press();
    await answerDialog(false);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.ok(await derivLink());
    assert.equal((await states(session, "button", "Disconnect Deriv")).length, 1);

    await control(service, "fail", { path: "/deriv/disconnect", count: 1, status: 503, message: "Service unavailable" });
    await press();
    await answerDialog(true);
    await waitFor(async () => (await toasts()).some((t) => t.length > 0), { what: "the failure toast" });
    assert.ok(await derivLink());
    await waitFor(async () => (await states(session, "button", "Disconnect Deriv")).length === 1, { what: "the button again" });

    await press();
    await answerDialog(true);
    await byRole(session, "button", "Login with Deriv", 20000);
    await waitFor(async () => (await derivLink()) === null, { what: "the link dropped" });
    await connectDeriv();
    await openAccount();
  });

  test("the theme flips and survives a restart; the sound switch stores the mute", async () => {
    await click(session, "button", "Switch to light");
    await waitFor(async () => (await session.execute("return document.documentElement.dataset.theme;")) === "light", { what: "light" });
    await endProgram();
    await startProgram();
    await byRole(session, "navigation", "Main navigation", 20000);
    assert.equal(await session.execute("return document.documentElement.dataset.theme;"), "light");
    await openAccount();
    await click(session, "button", "Switch to dark");
    await waitFor(async () => (await session.execute("return document.documentElement.dataset.theme;")) === "dark", { what: "dark" });

    const sound = async () => (await states(session, "switch", "Sound notifications"))[0]?.checked;
    await pageCall(session, "support.setMuted", { muted: false });
    await waitFor(async () => (await sound()) === "true", { what: "the sound switch on" });
    await click(session, "switch", "Sound notifications");
    await waitFor(async () => (await sound()) === "false", { what: "the sound switch off" });
    assert.equal(storeGet("quillon_sound_mute"), "1");
  });

  test("Terms shows the document; Yes, log out gives the sign-in screen", async () => {
    await click(session, "button", "Terms and Conditions");
    await byRole(session, "dialog", "Terms and Conditions");
    await keys(session, "\uE00C"); // Escape, as a person closes it; the dialog's buttons may still be fading in
    await gone(session, "dialog", "Terms and Conditions");
    await click(session, "button", "Sign out of Quillon");
    await byRole(session, "dialog", "Log out?");
    await click(session, "button", "Yes, log out");
    await byRole(session, "region", "Sign in to Quillon", 20000);
  });

  test("a demo user gets simulated access and no Disconnect Deriv", async () => {
    await signIn(DEMO);
    await byRole(session, "navigation", "Main navigation", 20000);
    await openAccount();
    await waitFor(async () => (await session.execute("return document.body.textContent.includes('Simulated trading access');")), {
      what: "the simulated card",
    });
    assert.equal((await states(session, "button", "Disconnect Deriv")).length, 0);
    await waitFor(async () => (await accountRows()).length === 2, { what: "the two simulated accounts" });
    await shoot("account-demo");
  });
});
