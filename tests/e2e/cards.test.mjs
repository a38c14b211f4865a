// The full-window cards in the real program against both stand-ins, as a new user meets
// them and found by role and accessible name: creating an account, the terms, the Deriv
// connection, logging out and back in without the browser; the remembered address and a forgotten password
// reset with the mailed code; a wrong password and overlong input; the restoring card;
// a suspension; an administrator viewing the app as a user. Screenshots of every card
// and step at both window sizes in both themes.
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Keys, Session, startDriver, waitFor } from "./webdriver.mjs";
import { acceptTerms, byRole, click, control, keys, names, ok, pageCall, shootBoth, states } from "./page.mjs";


const binary = process.env.QUILLON_BIN;
const work = process.env.QUILLON_E2E_WORK;
const deriv = process.env.DERIV_SANDBOX;
const service = process.env.QUILLON_SERVICE;
const password = process.env.QUILLON_SERVICE_PASSWORD;
const shimFolder = join(dirname(fileURLToPath(import.meta.url)), "bin");
const env = { ...process.env, PATH: `${shimFolder}:${process.env.PATH}` };
const hold = join(work, "xdg-open.hold");
const opened = join(work, "xdg-open.json");
const shots = process.env.QUILLON_CARDS_SHOTS ?? "/tmp/finishA-shots";
const Enter = "\uE007";
const Escape = "\uE00C";
const Backspace = "\uE003";

const newEmail = `new-trader-${Date.now()}@quillon.local`;
const firstPassword = "Quillon#2026 first";
const secondPassword = "Quillon#2026 second";

// The form control a visible label names, as assistive technology reads the label.
const CONTROL_BY_LABEL = `
  const label = [...document.querySelectorAll("label")].find((l) => l.getClientRects().length > 0 && l.textContent.trim() === arguments[0]);
  if (!label) return null;
  return label.htmlFor ? document.getElementById(label.htmlFor) : label.querySelector("input");
`;
async function field(session, label) {
  const found = await waitFor(() => session.execute(CONTROL_BY_LABEL, [label]), { what: `the field "${label}"` });
  return Object.values(found)[0];
}
// Replaces a field's text as a person does: select all, delete, type.
async function type(session, label, text) {
  const element = await field(session, label);
  await session.call("POST", `/element/${element}/click`, {});
  await keys(session, [Keys.Control, "a"], Backspace);
  await session.call("POST", `/element/${element}/value`, { text });
}
const valueOf = (session, label) =>
  session.execute(`const el = (() => { ${CONTROL_BY_LABEL} })(); return el ? el.value : null;`, [label]);
const texts = async (session, role) => (await states(session, role)).map((each) => each.text);
async function shows(session, role, text, timeoutMs = 15000) {
  await waitFor(async () => (await texts(session, role)).includes(text), { what: `${role} "${text}"`, timeoutMs });
}
const disabled = async (session, name) =>
  session.call("GET", `/element/${await byRole(session, "button", name)}/property/disabled`);
const frameScreen = async (session) => (await ok(session, "state.get", { name: "frame" }))?.screen ?? null;

describe("the sign-in, account and admin cards", () => {
  let driver;
  let session;

  async function startProgram() {
    driver = await startDriver(env);
    session = await Session.start(driver, binary);
    return waitFor(
      async () => {
        const state = await ok(session, "state.get", { name: "serviceSession" });
        return state?.ready ? state : null;
      },
      { what: "the service session", timeoutMs: 20000 },
    );
  }
  async function endProgram() {
    await session.end();
    driver.stop();
    session = undefined;
  }

  const shoot = (name) => shootBoth(session, shots, name);


  // Pills with balances: the frame of a user whose Deriv accounts are connected.
  const pillsWithBalances = () =>
    waitFor(
      async () => {
        const pills = (await names(session, "button")).filter((name) => /^(Real|Demo) account \$[\d,]+\.\d\d$/.test(name));
        return pills.length === 2 ? pills : null;
      },
      { what: "the Real and Demo pills with balances", timeoutMs: 20000 },
    );
  async function logOut() {
    await click(session, "button", "Open account menu");
    await click(session, "menuitem", "Log out");
    await click(session, "button", "Yes, log out");
    await byRole(session, "region", "Sign in to Quillon");
  }
  async function signIn(email, secret) {
    await type(session, "Email", email);
    await keys(session, Escape); // the remembered addresses would cover the password field
    await type(session, "Password", secret + Enter);
  }

  before(async () => {
    await acceptTerms("trader@quillon.local");
    const held = await startProgram();
    if (held.user) await ok(session, "serviceSession.logout");
    await pageCall(session, "broker.setTheme", { theme: "dark" });
  });
  // The files after this one start from a fresh profile's state: dark, signed out, and no
  // address remembered.
  after(async () => {
    rmSync(hold, { force: true });
    if (!session) return;
    await pageCall(session, "serviceSession.logout");
    for (const email of (await pageCall(session, "signin.rememberedEmails")).value ?? []) {
      await pageCall(session, "signin.forgetEmail", { email });
    }
    await endProgram();
  });

  test("a new user creates an account, accepts the terms, connects Deriv, and signs in again without the browser", async () => {
    await byRole(session, "region", "Sign in to Quillon");
    await shoot("signin");
    await click(session, "button", "Create one");
    await byRole(session, "region", "Create your Quillon account");
    await waitFor(async () => (await valueOf(session, "Country")) === "United Kingdom", { what: "the country" });
    await type(session, "First name", "New");
    await type(session, "Last name", "Trader");
    await type(session, "Email", newEmail);
    await type(session, "Password", firstPassword);
    await type(session, "Confirm password", firstPassword);
    const rules = await session.execute(
      "return [...document.querySelector('[aria-label=\"Password requirements\"]').children].map((li) => li.textContent.trim());",
    );
    assert.ok(rules.length > 0 && rules.every((rule) => rule.endsWith(": met")), JSON.stringify(rules));
    await shoot("register-ticks");
    await click(session, "button", "Create account");

    await byRole(session, "region", "Terms and Conditions", 20000);
    await waitFor(async () => !(await texts(session, "document")).includes("Loading…"), { what: "the terms text" });
    assert.equal(await disabled(session, "Proceed"), true);
    await shoot("terms");
    const tick = await field(session, "I have read and accept the Terms and Conditions.");
    await session.call("POST", `/element/${tick}/click`, {});
    assert.equal(await disabled(session, "Proceed"), false);
    await click(session, "button", "Proceed");

    await byRole(session, "heading", "Connect your Deriv account", 20000);
    await control(deriv, "oauth/auto", { mode: "approve", login: "trader@deriv.local" });
    rmSync(hold, { force: true });
    await click(session, "button", "Login with Deriv");
    await pillsWithBalances();
    await logOut();

    // Signing in again needs no browser: a held opener would record any address it was given.
    writeFileSync(hold, "");
    rmSync(opened, { force: true });
    await signIn(newEmail, firstPassword);
    await pillsWithBalances();
    assert.equal(existsSync(opened), false, "the browser was opened again");
    rmSync(hold, { force: true });
  });

  test("a forgotten password is reset with the mailed code; the old one is then refused with the service's message", async () => {
    await logOut();
    // The address of the last sign-in is offered as the e-mail field takes the focus.
    await waitFor(async () => (await names(session, "option")).includes(newEmail), { what: "the remembered address" });
    await shoot("signin-remembered");
    await keys(session, Escape);
    await click(session, "button", "Forgot password?");
    await byRole(session, "region", "Reset your password");
    await type(session, "Email", newEmail);
    await shoot("reset-email");
    await click(session, "button", "Send reset code");
    await byRole(session, "group", "Verification code");
    const { code } = await control(service, `outbox?email=${encodeURIComponent(newEmail)}`, undefined, "GET");
    assert.match(code, /^\d{6}$/);
    // Pasted as a mail client copies it, with words around the digits.
    await byRole(session, "textbox", "Digit 1 of 6");
    await session.execute(
      `const box = document.querySelector('[aria-label="Digit 1 of 6"]');
       const data = new DataTransfer(); data.setData("text/plain", arguments[0]);
       box.focus();
       box.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));`,
      [`Your code: ${code}.`],
    );
    const boxes = () =>
      session.execute("return [...document.querySelectorAll('[aria-label^=\"Digit \"]')].map((box) => box.value).join('');");
    await waitFor(async () => (await boxes()) === code, { what: "the pasted code" });
    await shoot("reset-code");
    await click(session, "button", "Verify code");
    await type(session, "New password", secondPassword);
    await type(session, "Confirm new password", secondPassword);
    await shoot("reset-password");
    await click(session, "button", "Set new password");
    await shows(session, "status", "Your password has been changed. You can now sign in with your new password.");
    await shoot("reset-done");
    await click(session, "button", "Back to sign in");

    await byRole(session, "region", "Sign in to Quillon");
    // Choosing the remembered address fills the field and moves on to the password.
    await click(session, "option", newEmail);
    assert.equal(await valueOf(session, "Email"), newEmail);
    const passwordField = await field(session, "Password");
    assert.equal(Object.values(await session.call("GET", "/element/active"))[0], passwordField);
    await session.call("POST", `/element/${passwordField}/value`, { text: firstPassword + Enter });
    await shows(session, "alert", "Wrong e-mail or password");
    assert.equal(await valueOf(session, "Email"), newEmail);
    assert.equal(await valueOf(session, "Password"), firstPassword);
    await shoot("signin-error");

    // Overlong input reaches the service, whose refusal shows; the typed text stays.
    const overlong = `${"x".repeat(300)}@quillon.local`;
    await signIn(overlong, firstPassword);
    await shows(session, "alert", "The field email is missing or not valid");
    assert.equal(await valueOf(session, "Email"), overlong);
    assert.equal(await valueOf(session, "Password"), firstPassword);
    const longPassword = "Aa1#".repeat(60);
    await signIn(newEmail, longPassword);
    await shows(session, "alert", "The field password is missing or not valid");
    assert.equal(await valueOf(session, "Password"), longPassword);

    await signIn(newEmail, secondPassword);
    await pillsWithBalances();
  });

  test("a restart shows the restoring card while Deriv answers slowly, and a suspension only the suspended card", async () => {
    await endProgram();
    await control(deriv, "delay", { path: "/trading/v1/options/accounts", ms: 15000 });
    try {
      await startProgram();
      await byRole(session, "region", "Connecting to Deriv", 20000);
      await shoot("restoring");
    } finally {
      await control(deriv, "delay", { path: "/trading/v1/options/accounts", ms: 0 });
    }
    await endProgram();

    await control(service, "suspend", { email: newEmail, suspended: true });
    try {
      await startProgram();
      await byRole(session, "region", "Account suspended", 20000);
      assert.equal(await frameScreen(session), "suspended");
      await shoot("suspended");
      await click(session, "button", "Sign out");
      await byRole(session, "region", "Sign in to Quillon");
    } finally {
      await control(service, "suspend", { email: newEmail, suspended: false });
    }
  });

  test("an administrator views the app as a user and returns to the administration card", async () => {
    await signIn("admin@quillon.local", password);
    await byRole(session, "region", "Administration", 20000);
    await type(session, "User email", "nobody@quillon.local" + Enter);
    await shows(session, "alert", "No user with that email");
    await shoot("admin");
    await type(session, "User email", "trader@quillon.local");
    await click(session, "button", "View as user");
    await byRole(session, "region", "Viewing as a user", 20000);
    await click(session, "button", "Return to Admin");
    await byRole(session, "region", "Administration", 20000);
    await click(session, "button", "Sign out");
    await byRole(session, "region", "Sign in to Quillon");
  });
});
