// The application frame in the real program against both stand-ins, found by role and
// accessible name: the gate's routes (sign-in, an administrator, a suspended user, the
// connect and restoring routes), a demo user's frame (pills, navigation, the menu, the
// drawer, keyboard order, logging out), the Dashboard's live price and the deep links,
// the theme kept across a restart, reduced motion, the content policy, and screenshots
// of every state.
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Keys, Session, programPid, startDriver, waitFor } from "./webdriver.mjs";
import {
  acceptTerms,
  byRole,
  click,
  control,
  focused,
  gone,
  keys,
  names,
  ok,
  pageCall,
  setSuspended,
  states,
} from "./page.mjs";

const binary = process.env.QUILLON_BIN;
const work = process.env.QUILLON_E2E_WORK;
const deriv = process.env.DERIV_SANDBOX;
const service = process.env.QUILLON_SERVICE;
const password = process.env.QUILLON_SERVICE_PASSWORD;
const shimDir = join(work, "frame-opener-shim");
const openerLog = join(work, "frame-opener.log");
const run = promisify(execFile);
const shots = process.env.QUILLON_FRAME_SHOTS ?? "/tmp/frame-shots";
const Tab = "\uE004";
const Enter = "\uE007";
const Escape = "\uE00C";
const ArrowDown = "\uE015";

// Stands in for the desktop's URL opener: records the address it was handed.
function installOpenerShim() {
  mkdirSync(shimDir, { recursive: true });
  writeFileSync(join(shimDir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`);
  chmodSync(join(shimDir, "xdg-open"), 0o755);
}
const openedUrls = () => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : []);

const mainView = async (session) => (await ok(session, "state.get", { name: "frame" }))?.main ?? null;

describe("the frame", () => {
  let driver;
  let session;
  let log = "";
  const env = { ...process.env };
  // A GTK settings folder that asks for reduced motion, used for the restart.
  const calmConfig = join(work, "frame-calm-config");

  async function startProgram(extraEnv = {}, args = []) {
    driver = await startDriver({ ...env, ...extraEnv });
    session = await Session.start(driver, binary, args);
    // Every gate state the page receives, to tell which screens showed on the way.
    await waitFor(() => session.execute("return document.readyState === 'complete' && !!window.__quillonReceive;"), {
      what: "the page",
    });
    await session.execute(`
      window.__screens = [];
      const receive = window.__quillonReceive;
      window.__quillonReceive = (message) => {
        if (message && message.state === "frame" && message.value) window.__screens.push(message.value.screen);
        receive(message);
      };`);
  }
  // A key press as the keyboard makes it: WebDriver's own key actions go straight to the
  // page, past the window's key handlers, where the zoom keys live.
  async function hostKey(combo) {
    await run(process.env.X_WINDOW_BIN, ["key", String(programPid(driver.pid)), combo]);
  }
  async function endProgram() {
    await session.end();
    log += driver.stderr();
    driver.stop();
    session = undefined;
  }
  const violations = () => (log + (driver?.stderr() ?? "")).split("\n").filter((line) => line.startsWith("[Page] content policy"));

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
    const kept = (await ok(session, "state.get", { name: "brokerSession" }))?.theme ?? "dark";
    await session.execute("document.documentElement.dataset.theme = arguments[0];", [kept]);
    await session.setWindowRect({ width: 1280, height: 800 });
  }

  // Deriv sign-in without a browser: the opener records the consent address, the test
  // follows it to the redirect and pastes that as a user would in the manual section.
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

  before(async () => {
    installOpenerShim();
    env.PATH = `${shimDir}:${process.env.PATH}`;
    mkdirSync(join(calmConfig, "gtk-3.0"), { recursive: true });
    writeFileSync(join(calmConfig, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=0\n");
    await startProgram();
    // Earlier test files may have left a user signed in: start signed out.
    const held = await waitFor(async () => {
      const state = await ok(session, "state.get", { name: "serviceSession" });
      return state?.ready ? state : null;
    }, { what: "the service session", timeoutMs: 20000 });
    if (held.user) await ok(session, "serviceSession.logout");
  });
  // The files after this one start from a fresh profile's state: dark, signed out.
  after(async () => {
    if (!session) return;
    await pageCall(session, "broker.setTheme", { theme: "dark" });
    await pageCall(session, "serviceSession.logout");
    await endProgram();
  });

  test("signed out: the sign-in route, the program's name, version and platform from the core", async () => {
    await byRole(session, "region", "Sign in to Quillon");
    assert.equal(await session.title(), "Quillon");
    assert.deepEqual(await ok(session, "core.about"), { name: "Quillon", version: "0.3.0", platform: "linux" });
    await shoot("sign-in");
  });

  test("an administrator never sees the terms", async () => {
    await ok(session, "serviceSession.login", { email: "admin@quillon.local", password });
    await byRole(session, "region", "Administration");
    await shoot("admin");
    await ok(session, "serviceSession.logout");
    await byRole(session, "region", "Sign in to Quillon");
    assert.equal((await session.execute("return window.__screens;")).includes("terms"), false);
  });

  test("a suspended user sees the suspension route", async () => {
    await ok(session, "serviceSession.login", { email: "trader@quillon.local", password });
    // The terms, unless an earlier test file accepted them for this user.
    const screen = await waitFor(async () => {
      const frame = await ok(session, "state.get", { name: "frame" });
      return ["terms", "main"].includes(frame?.screen) ? frame.screen : null;
    }, { what: "the terms or the main frame" });
    if (screen === "terms") {
      await byRole(session, "region", "Terms and Conditions");
      await shoot("terms");
    }
    await setSuspended("trader@quillon.local", true);
    try {
      // A regained focus refreshes the account's state.
      await ok(session, "app.reportPage", { visible: true, focused: false });
      await ok(session, "app.reportPage", { visible: true, focused: true });
      await byRole(session, "region", "Account suspended");
      await shoot("suspended");
    } finally {
      await setSuspended("trader@quillon.local", false);
    }
    await ok(session, "serviceSession.logout");
    await byRole(session, "region", "Sign in to Quillon");
  });

  test("a demo user with accepted terms goes straight to the frame, on simulated accounts", async () => {
    await acceptTerms("demo@quillon.local");
    await session.execute("window.__screens = [];");
    await ok(session, "serviceSession.login", { email: "demo@quillon.local", password });
    await byRole(session, "navigation", "Main navigation", 20000);
    assert.equal(await mainView(session), "frame");
    const screens = await session.execute("return window.__screens;");
    assert.equal(screens.includes("terms"), false);
  });

  test("the pills show both accounts; the active one is pressed; a click on the other switches", async () => {
    const pills = async () => (await states(session, "button")).filter((each) => /^(Real|Demo) account /.test(each.name));
    const shown = await waitFor(
      async () => {
        const list = await pills();
        return list.length === 2 && list.every((each) => /\$[\d,]+\.\d\d$/.test(each.name)) ? list : null;
      },
      { what: "two pills with balances" },
    );
    assert.deepEqual(shown.map((each) => each.name.split(" ")[0]), ["Real", "Demo"]);
    assert.deepEqual(shown.map((each) => each.text), shown.map((each) => each.name.replace(" account ", " · ")));
    const active = shown.find((each) => each.pressed === "true");
    const other = shown.find((each) => each.pressed === "false");
    assert.ok(active && other, JSON.stringify(shown));
    await click(session, "button", other.name);
    await waitFor(async () => (await pills()).find((each) => each.name === other.name)?.pressed === "true", {
      what: "the other pill to be pressed",
    });
  });

  test("navigation: each item shows its route, marked current, titled in the top bar", async () => {
    const items = ["Dashboard", "Trade", "Positions", "Charts", "Signals", "Reviews", "Support", "Account"];
    const nav = await byRole(session, "navigation", "Main navigation");
    assert.ok(nav);
    for (const item of [...items.slice(1), items[0]]) {
      await click(session, "button", item);
      await waitFor(async () => (await states(session, "button", item))[0]?.current === "page", { what: `${item} current` });
      assert.deepEqual(await names(session, "main"), [item]);
      assert.equal(await session.execute("return document.querySelector('header h1').textContent;"), item);
      assert.deepEqual((await states(session, "button")).filter((each) => each.current === "page").map((each) => each.name), [item]);
      if (item !== "Dashboard") await shoot(`nav-${item.toLowerCase()}`, [[1280, 800]]);
    }
  });

  test("the Dashboard shows the favourite's price, ticking", async () => {
    const price = () => session.execute("return document.querySelector('.fav__price')?.textContent ?? null;");
    const first = await waitFor(async () => {
      const text = await price();
      return /^\d+\.\d+$/.test(text ?? "") ? text : null;
    }, { what: "the favourite's price", timeoutMs: 15000 });
    await waitFor(async () => (await price()) !== first, { what: "a tick", timeoutMs: 10000 });
    await shoot("dashboard");
  });

  test("a second launch hands its deep link to the running window, which lists it without its code", async () => {
    const list = () =>
      session.execute("return [...document.querySelectorAll('[aria-label=\"Deep links received\"] li')].map((li) => li.textContent);");
    const before = await list();
    const launch = (args) =>
      new Promise((resolve) => {
        const started = Date.now();
        spawn(binary, args, { env, stdio: "ignore" }).on("exit", (code) => resolve({ code, ms: Date.now() - started }));
      });
    assert.equal((await launch([])).code, 0);
    const second = await launch(["quillon://deriv-callback?code=1&state=2"]);
    assert.equal(second.code, 0);
    assert.ok(second.ms < 5000, `took ${second.ms} ms`);
    const afterwards = await waitFor(async () => ((await list()).length > before.length ? list() : null), {
      what: "the deep link in the page",
    });
    assert.deepEqual(afterwards, [...before, "quillon://deriv-callback"]);
    assert.deepEqual(await ok(session, "deepLink.getCurrent"), ["quillon://deriv-callback"]);
  });

  // The new page numbers its streams from the start again: its prices show only if
  // the core left the old page's streams.
  test("a page reload brings back the frame with working prices", async () => {
    await session.execute("window.__oldPage = true; setTimeout(() => location.reload(), 0);");
    await waitFor(async () => (await session.execute("return window.__oldPage === true;").catch(() => true)) === false, {
      what: "the reloaded page",
      timeoutMs: 20000,
    });
    await byRole(session, "navigation", "Main navigation", 20000);
    // The compact chart streams through the page: it loads only if the core left the old page's streams.
    await waitFor(
      () =>
        session.execute(
          "const chart = document.querySelector('.compact-chart'); return !!chart && !chart.querySelector('[role=status]') && /\\d/.test(document.querySelector('.fav__price')?.textContent ?? '');",
        ),
      { what: "the chart and price after the reload", timeoutMs: 15000 },
    );
  });

  test("keyboard: Skip to content first, focus rings on keyboard focus, the menu by arrows, Escape returns focus", async () => {
    // Focus the page's top (a focusable body for a moment), so that Tab starts from there and not from
    // where an earlier journey left the navigation's starting point.
    await session.execute("document.body.tabIndex = -1; document.body.focus(); document.body.removeAttribute('tabindex');");
    await keys(session, Tab);
    let at = await focused(session);
    assert.equal(at.name, "Skip to content");
    assert.equal(at.outline, "solid");
    await keys(session, Enter);
    assert.equal((await session.execute("return document.activeElement.id;")), "content");
    await keys(session, [Keys.Shift, Tab]);
    at = await focused(session);
    assert.equal(at.visible, true);
    assert.equal(at.outline, "solid", `focus ring on ${at.name}`);

    await click(session, "button", "Open account menu");
    assert.deepEqual(await names(session, "menuitem"), ["Account", "Log out"]);
    assert.equal((await focused(session)).name, "Account");
    await keys(session, ArrowDown);
    assert.equal((await focused(session)).name, "Log out");
    await shoot("menu");
    await keys(session, Escape);
    await gone(session, "menu", "Account menu");
    assert.equal((await focused(session)).name, "Open account menu");
  });

  test("Log out? cancelled keeps the user; confirmed signs out to the sign-in route", async () => {
    await click(session, "button", "Open account menu");
    await click(session, "menuitem", "Log out");
    await byRole(session, "dialog", "Log out?");
    assert.equal((await focused(session)).name, "No, cancel");
    await shoot("logout-dialog");
    await click(session, "button", "No, cancel");
    await gone(session, "dialog", "Log out?");
    assert.equal((await focused(session)).name, "Open account menu");
    await click(session, "button", "Open account menu");
    await click(session, "menuitem", "Log out");
    await click(session, "button", "Yes, log out");
    await byRole(session, "region", "Sign in to Quillon");
    assert.equal((await ok(session, "state.get", { name: "serviceSession" })).user, null);
    assert.deepEqual(violations(), []);
  });

  test("a trader with accepted terms reaches the connect route, and the frame once Deriv is connected", async () => {
    await acceptTerms("trader@quillon.local");
    await ok(session, "serviceSession.login", { email: "trader@quillon.local", password });
    // A Deriv sign-in kept from an earlier test file is given up first.
    await waitFor(async () => ["connect", "frame"].includes(await mainView(session)), { what: "the connect or frame route" });
    if ((await mainView(session)) === "frame") await ok(session, "broker.disconnectDeriv");
    await byRole(session, "heading", "Connect your Deriv account");
    assert.equal(await mainView(session), "connect");
    await shoot("connect");
    await connectDeriv();
    assert.equal(await mainView(session), "frame");
  });

  test("a new balance pulses its pill; a lost connection dims the pills with the tooltip and says so", async () => {
    const pills = async () => (await states(session, "button")).filter((each) => /^(Real|Demo) account /.test(each.name));
    const active = (await pills()).find((each) => each.pressed === "true");
    const loginid = (await ok(session, "state.get", { name: "brokerSession" })).activeLogin;
    await control(deriv, "balance", { account: loginid, balance: 4321.25 });
    const pulsed = await waitFor(
      async () => (await pills()).find((each) => each.pressed === "true" && / pulse/.test(each.classes)),
      { what: "the pulse", intervalMs: 20 },
    );
    assert.match(pulsed.name, /\$4,?321\.25$/);
    assert.notEqual(pulsed.name, active.name);

    await control(deriv, "offline", { on: true });
    try {
      const stale = await waitFor(
        async () => {
          const list = await pills();
          return list.length === 2 && list.every((each) => / stale/.test(each.classes)) ? list : null;
        },
        { what: "stale pills", timeoutMs: 20000 },
      );
      assert.deepEqual(stale.map((each) => each.title), ["Not live - showing the last known balance", "Not live - showing the last known balance"]);
      assert.ok(stale.some((each) => /\$4,?321\.25$/.test(each.name)), "the last known balance stays");
      const live = await session.execute(
        "const r = document.querySelector('[role=region][aria-label=Notifications]'); return [r.getAttribute('aria-live'), r.textContent];",
      );
      assert.equal(live[0], "polite");
      assert.ok(live[1].length > 0, "a toast in the live region");
      await shoot("toasts-offline");
    } finally {
      await control(deriv, "offline", { on: false });
    }
    await waitFor(async () => (await pills()).every((each) => !/ stale/.test(each.classes)), {
      what: "live pills again",
      timeoutMs: 30000,
    });
  });

  test("at 150 % zoom the sidebar becomes a drawer: opened from the menu button, Escape closes it", async () => {
    await session.setWindowRect({ width: 980, height: 640 });
    try {
      for (let i = 0; i < 12 && (await session.execute("return window.innerWidth;")) > 680; i++) {
        await hostKey("ctrl+equal");
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      assert.ok((await session.execute("return window.innerWidth;")) <= 680, "zoomed to a narrow width");
      await gone(session, "navigation", "Main navigation");
      await click(session, "button", "Open navigation menu");
      await byRole(session, "navigation", "Main navigation");
      // The pills keep their names but drop the "Real · " and "Demo · " words.
      const pills = await session.execute(
        "return [...document.querySelectorAll('.account-pill')].map((pill) => [pill.getAttribute('aria-label').split(' ')[0], pill.innerText.trim()]);",
      );
      assert.deepEqual(pills.map(([name]) => name), ["Real", "Demo"]);
      assert.ok(pills.every(([, text]) => text.startsWith("$")), JSON.stringify(pills));
      await new Promise((resolve) => setTimeout(resolve, 300));
      const png = await session.screenshot();
      mkdirSync(shots, { recursive: true });
      writeFileSync(join(shots, "drawer-150pct.png"), Buffer.from(png, "base64"));
      await keys(session, Escape);
      await gone(session, "navigation", "Main navigation");
      assert.equal((await focused(session)).name, "Open navigation menu");
    } finally {
      await hostKey("ctrl+0");
      await session.setWindowRect({ width: 1280, height: 800 });
    }
    await waitFor(async () => (await session.execute("return window.innerWidth;")) > 680, { what: "the zoom reset" });
  });

  test("the theme is kept across a restart; the restoring route shows while Deriv answers slowly; reduced motion stops the pulse", async () => {
    const theme = () => session.execute("return document.documentElement.dataset.theme;");
    if ((await theme()) !== "light") await click(session, "button", "Toggle theme");
    await waitFor(async () => (await theme()) === "light", { what: "the light theme" });
    await endProgram();
    await control(deriv, "delay", { path: "/trading/v1/options/accounts", ms: 4000 });
    try {
      await startProgram({ XDG_CONFIG_HOME: calmConfig });
      // The first screen already paints in the stored theme.
      assert.equal(await theme(), "light");
      await byRole(session, "region", "Connecting to Deriv", 20000);
      assert.equal(await mainView(session), "restoring");
      await shoot("restoring");
    } finally {
      await control(deriv, "delay", { path: "/trading/v1/options/accounts", ms: 0 });
    }
    await byRole(session, "navigation", "Main navigation", 30000);
    assert.equal(await theme(), "light");
    const calm = await session.execute(`
      const pill = document.querySelector(".account-pill");
      pill.classList.add("pulse");
      const shimmer = document.createElement("span");
      shimmer.className = "shimmer";
      document.body.append(shimmer);
      const result = [matchMedia("(prefers-reduced-motion: reduce)").matches, getComputedStyle(pill).animationName,
                      getComputedStyle(shimmer).animationName];
      pill.classList.remove("pulse"); shimmer.remove();
      return result;`);
    assert.deepEqual(calm, [true, "none", "none"]);
  });

  test("fonts and icons load in the frame and nothing broke the content policy", async () => {
    const result = await session.executeAsync(`
      const done = arguments[0];
      document.fonts.ready.then(() => {
        const icon = document.querySelector("nav .ti");
        done({ family: getComputedStyle(icon).fontFamily, width: icon.getBoundingClientRect().width,
               failed: [...document.fonts].filter((face) => face.status === "error").map((face) => face.family),
               body: getComputedStyle(document.body).fontFamily });
      });`);
    assert.match(result.family, /tabler-icons/);
    assert.ok(result.width > 0);
    assert.deepEqual(result.failed, []);
    assert.match(result.body, /Inter/);
    assert.deepEqual(violations(), []);
  });

});
