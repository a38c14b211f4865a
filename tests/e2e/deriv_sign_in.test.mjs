// The Deriv sign-in in the real program against both stand-ins: "Login with Deriv"
// through the browser (the xdg-open stand-in in tests/e2e/bin follows the consent page
// to the service's redirect page and launches the program with its link), a program
// restarted with the link, the manual paste after a wrong one, a denied consent, and
// no token in the page, the log or any file. Last, screenshots of the connect screen.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor } from "./webdriver.mjs";
import { acceptTerms, byRole, click, control, filesUnder, ok, states } from "./page.mjs";

const binary = process.env.QUILLON_BIN;
const work = process.env.QUILLON_E2E_WORK;
const deriv = process.env.DERIV_SANDBOX;
const password = process.env.QUILLON_SERVICE_PASSWORD;
const shimFolder = join(dirname(fileURLToPath(import.meta.url)), "bin");
const env = { ...process.env, PATH: `${shimFolder}:${process.env.PATH}` };
const hold = join(work, "xdg-open.hold");
const opened = join(work, "xdg-open.json");
const shots = "/tmp/connect-shots";
const signedIn = "Signed in as Trader Quillon";
const Enter = "\uE007";

const consent = (mode) => control(deriv, "oauth/auto", { mode, login: "trader@deriv.local" });

async function type(session, name, text) {
  const field = await byRole(session, "textbox", name);
  await session.call("POST", `/element/${field}/clear`, {});
  await session.call("POST", `/element/${field}/value`, { text });
}
const texts = async (session, role) => (await states(session, role)).map((each) => each.text);
async function shows(session, role, text, timeoutMs = 15000) {
  await waitFor(async () => (await texts(session, role)).includes(text), { what: `${role} "${text}"`, timeoutMs });
}
// A toast in the frame's live region.
async function toasts(session, text, timeoutMs = 15000) {
  await waitFor(async () => (await states(session, "region", "Notifications"))[0]?.text.includes(text), {
    what: `the toast "${text}"`,
    timeoutMs,
  });
}

describe("the Deriv sign-in", () => {
  let driver;
  let session;
  let log = "";

  async function startProgram(args = []) {
    driver = await startDriver(env);
    session = await Session.start(driver, binary, args);
  }
  async function endProgram() {
    await session.end();
    log += driver.stderr();
    driver.stop();
    session = undefined;
  }
  async function heldSignIn() {
    rmSync(opened, { force: true });
    writeFileSync(hold, "");
    await click(session, "button", "Login with Deriv");
    return JSON.parse(await waitFor(() => existsSync(opened) && readFileSync(opened, "utf8"), { what: "the browser" }));
  }
  async function disconnect() {
    await ok(session, "broker.disconnectDeriv");
    await byRole(session, "button", "Login with Deriv");
  }

  before(async () => {
    await acceptTerms("trader@quillon.local");
    await startProgram();
    const user = await ok(session, "serviceSession.login", { email: "trader@quillon.local", password });
    assert.equal(user.name, "Trader Quillon");
  });
  // The files after this one start from a fresh profile's state: signed out.
  after(async () => {
    rmSync(hold, { force: true });
    if (!session) return;
    await ok(session, "broker.disconnectDeriv");
    await ok(session, "serviceSession.logout");
    await endProgram();
  });

  test("Login with Deriv: the browser's answer reaches the running window and signs in", async () => {
    await shows(session, "heading", "Connect your Deriv account");
    await consent("approve");
    rmSync(hold, { force: true });
    await click(session, "button", "Login with Deriv");
    await toasts(session, signedIn);
    await disconnect();
  });

  test("a denied consent shows Deriv's reason and keeps waiting", async () => {
    await consent("deny");
    rmSync(hold, { force: true });
    await click(session, "button", "Login with Deriv");
    await toasts(session, "The user denied access to the application.");
    await byRole(session, "button", "Cancel");
    await click(session, "button", "Cancel");
    await byRole(session, "button", "Login with Deriv");
    assert.deepEqual(await texts(session, "alert"), []);
  });

  test("pasting an address of another attempt is refused; the genuine one then signs in", async () => {
    await consent("approve");
    const { redirect } = await heldSignIn();
    await click(session, "button", "Having trouble? Connect manually");
    const forged = new URL(redirect);
    forged.searchParams.set("state", "A".repeat(22));
    await type(session, "Redirected URL", forged.href + Enter);
    await shows(session, "alert", "OAuth state mismatch - possible CSRF, aborting login. Try again.");
    await type(session, "Redirected URL", redirect);
    await click(session, "button", "Complete sign in");
    await toasts(session, signedIn);
    await disconnect();
  });

  test("a program closed during the sign-in completes it when started with the link", async () => {
    await consent("approve");
    const { link } = await heldSignIn();
    await endProgram();
    await startProgram([link]);
    await toasts(session, signedIn, 20000);
  });

  test("no Deriv token in the page, the log or any file", async () => {
    const live = await control(deriv, "oauth/tokens?login=trader%40deriv.local", undefined, "GET");
    const tokens = [...live.access_tokens, ...live.refresh_tokens].map((each) => each.token);
    assert.ok(live.access_tokens.length > 0, "the sign-ins left live tokens");
    const page = await session.execute(
      "return document.documentElement.outerHTML + document.body.innerText + JSON.stringify(localStorage) + JSON.stringify(sessionStorage);",
    );
    const files = ["home", "data", "config", "cache", "state"].flatMap((folder) => filesUnder(join(work, folder)));
    const everything = [
      ["the page", page],
      ["the log", log + driver.stderr()],
      ...files.map((file) => [file, readFileSync(file, "latin1")]),
    ];
    for (const token of tokens) {
      for (const [where, text] of everything) assert.equal(text.includes(token), false, `a token is in ${where}`);
    }
  });

  test("screenshots of the connect screen, waiting with the manual section open and with an error", async () => {
    await disconnect();
    mkdirSync(shots, { recursive: true });
    const { redirect } = await heldSignIn();
    await click(session, "button", "Having trouble? Connect manually");
    await byRole(session, "textbox", "Redirected URL");
    const forged = new URL(redirect);
    forged.searchParams.set("state", "B".repeat(22));
    const shoot = async (name) => {
      for (const [width, height] of [
        [1280, 800],
        [980, 640],
      ]) {
        await session.setWindowRect({ width, height });
        await waitFor(async () => (await session.execute("return window.innerWidth;")) <= width, { what: "the size" });
        for (const theme of ["dark", "light"]) {
          await ok(session, "broker.setTheme", { theme });
          await new Promise((resolve) => setTimeout(resolve, 300)); // the page's theme transition
          const png = await session.screenshot();
          writeFileSync(join(shots, `${name}-${width}x${height}-${theme}.png`), Buffer.from(png, "base64"));
        }
      }
    };
    await shoot("waiting-manual");
    await type(session, "Redirected URL", forged.href + Enter);
    await shows(session, "alert", "OAuth state mismatch - possible CSRF, aborting login. Try again.");
    await shoot("error");
    await click(session, "button", "Cancel");
  });
});
