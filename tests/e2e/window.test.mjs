// The real program in its window: title, minimum size, the single instance with
// deep links, links that leave for the desktop browser, a page that cannot speak
// for the host, and a page that comes back after a reload or a web-process crash.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync, chmodSync, existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Keys, Session, startDriver, waitFor, programPid } from "./webdriver.mjs";

const binary = process.env.QUILLON_BIN;
const work = process.env.QUILLON_E2E_WORK;
const shimDir = join(work, "opener-shim");
const openerLog = join(work, "opener.log");

// Stands in for the desktop's URL opener: records the address it was handed.
function installOpenerShim() {
  mkdirSync(shimDir, { recursive: true });
  const script = `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`;
  writeFileSync(join(shimDir, "xdg-open"), script);
  chmodSync(join(shimDir, "xdg-open"), 0o755);
}

function openedUrls() {
  return existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : [];
}

function launch(args, env) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(binary, args, { env, stdio: "ignore" });
    child.on("exit", (code) => resolve({ code, ms: Date.now() - started }));
  });
}

// Calls the bridge from the page as its own code would; resolves with the raw reply.
function pageCall(session, method, params) {
  return session.executeAsync(
    "const done = arguments[2]; window.webkit.messageHandlers.quillon.postMessage({id: 1, method: arguments[0], params: arguments[1]}).then(done, (e) => done({thrown: String(e)}));",
    [method, params],
  );
}

// The six rows of live and simulated prices, once every row shows both.
async function sixPrices(session, what) {
  return waitFor(
    async () => {
      const rows = await session
        .execute(
          "return [...document.querySelectorAll('.market-prices tbody tr')].map((row) => [row.dataset.symbol, row.querySelector('.live').textContent, row.querySelector('.sim').textContent]);",
        )
        .catch(() => []);
      return rows.length === 6 && rows.every(([, live, sim]) => live !== "—" && sim !== "—") ? rows : null;
    },
    { what, timeoutMs: 15000 },
  );
}


async function deepLinks(session) {
  return session.execute(
    "return [...document.querySelectorAll('[data-testid=deep-links] li')].map((item) => item.textContent);",
  );
}

describe("start-up", () => {
  test("a configuration file with an unknown key stops the start with status 101, naming the key", async () => {
    const config = join(work, "bad-config.json");
    writeFileSync(config, JSON.stringify({ service_url: "http://x" }));
    const result = await new Promise((resolve) => {
      const child = spawn(binary, [], { env: { ...process.env, QUILLON_CONFIG: config }, stdio: ["ignore", "ignore", "pipe"] });
      let stderr = "";
      child.stderr.on("data", (chunk) => (stderr += chunk));
      child.on("exit", (code) => resolve({ code, stderr }));
    });
    assert.equal(result.code, 101);
    assert.match(result.stderr, /unknown key "service_url"/);
  });
});

describe("the main window", () => {
  let driver;
  let session;
  const env = { ...process.env };

  before(async () => {
    installOpenerShim();
    env.PATH = `${shimDir}:${process.env.PATH}`;
    driver = await startDriver(env);
    session = await Session.start(driver, binary);
    // The page renders once it knows its theme, a moment after it loads.
    await waitFor(async () => (await session.text("[data-testid=bridge-status]").catch(() => "")).startsWith("Connected"), {
      what: "the page to reach the host",
    });
    // A simulated account's session opens the broker's public stream that the live prices come from.
    const signedIn = await pageCall(session, "serviceSession.login", {
      email: "demo@quillon.local",
      password: process.env.QUILLON_SERVICE_PASSWORD,
    });
    assert.equal(signedIn.ok, true, JSON.stringify(signedIn.error));
  });

  after(async () => {
    await session?.end();
    driver?.stop();
  });

  test("shows the page titled Quillon, connected to the host", async () => {
    assert.equal(await session.title(), "Quillon");
    assert.equal(await session.text("[data-testid=bridge-status]"), "Connected to Quillon on linux");
    assert.equal(await session.text("[data-testid=version]"), "Version 0.3.0");
    assert.match(await session.url(), /^app:\/\/localhost\//);
  });

  test("shows the six indices with live prices from the broker stand-in and simulated ones, ticking", async () => {
    const first = await sixPrices(session, "six live and six simulated prices");
    assert.deepEqual(first.map(([code]) => code), ["BOOM300N", "BOOM500", "BOOM1000", "CRASH300N", "CRASH500", "CRASH1000"]);
    await waitFor(async () => JSON.stringify(await sixPrices(session, "prices")) !== JSON.stringify(first), {
      what: "a tick to change a price",
      timeoutMs: 5000,
    });
  });

  test("cannot be made smaller than 980 × 640", async () => {
    await session.setWindowRect({ width: 500, height: 300 });
    const rect = await session.windowRect();
    assert.ok(rect.width >= 980, `width ${rect.width}`);
    assert.ok(rect.height >= 640, `height ${rect.height}`);
    const inner = await session.execute("return [window.innerWidth, window.innerHeight];");
    assert.ok(inner[0] >= 980 && inner[1] >= 640, `inner ${inner}`);
    await session.setWindowRect({ width: 1280, height: 800 });
  });

  test("the page cannot emit the host's deep-link or window events", async () => {
    const forged = await pageCall(session, "event.emit", {
      event: "deep-link://new-url",
      payload: ["quillon://deriv-callback?code=forged&state=x"],
    });
    assert.equal(forged.ok, false);
    assert.equal(forged.error.code, "NotAllowed");
    const closing = await pageCall(session, "event.emitTo", { target: "main", event: "window://close-requested" });
    assert.equal(closing.error?.code, "NotAllowed");
    // The core's broker-callback watcher heard nothing.
    const connect = await pageCall(session, "state.get", { name: "brokerConnect" });
    assert.equal(connect.value.notice, null);
    assert.equal(await session.title(), "Quillon");
  });

  test("a second launch hands its deep link to the first and ends at once; one without only focuses", async () => {
    const before = await deepLinks(session);
    const plain = await launch([], env);
    assert.equal(plain.code, 0);
    const link = "quillon://deriv-callback?code=1&state=2";
    const second = await launch([link], env);
    assert.equal(second.code, 0);
    assert.ok(second.ms < 5000, `took ${second.ms} ms`);
    const after = await waitFor(
      async () => {
        const list = await deepLinks(session);
        return list.length > before.length ? list : null;
      },
      { what: "the deep link to reach the page" },
    );
    // The page learns that a broker callback arrived, never its code and state.
    assert.deepEqual(after, [...before, "quillon://deriv-callback"]);
    const current = await pageCall(session, "deepLink.getCurrent", {});
    assert.deepEqual(current, { ok: true, value: ["quillon://deriv-callback"] });
  });

  test("links leave for the desktop browser only on _blank or Ctrl/Shift, never with Meta", async () => {
    await session.execute(`
      for (const [id, href] of [["plain", "https://example.com/plain"], ["meta", "https://example.com/meta"],
                                ["ctrl", "https://example.com/ctrl"], ["local", "app://localhost/other"]]) {
        const a = document.createElement("a");
        a.id = id; a.href = href; a.textContent = id; a.style.display = "block"; a.style.padding = "8px";
        document.body.prepend(a);
      }`);
    const start = await session.url();
    await session.clickWithKeys("#plain");
    await session.clickWithKeys("#meta", [Keys.Meta]);
    await session.clickWithKeys("#ctrl", [Keys.Control]);
    await waitFor(() => openedUrls().length > 0, { what: "the desktop opener" });
    assert.deepEqual(openedUrls(), ["https://example.com/ctrl"]);
    assert.equal(await session.url(), start);
    assert.equal(await session.title(), "Quillon");
  });

  // The new page numbers its streams from the start again: its prices show only if
  // the core left the old page's streams.
  test("a page reload brings back a working page", async () => {
    await session.execute("window.__oldPage = true; setTimeout(() => location.reload(), 0);");
    await waitFor(
      async () => {
        const marked = await session.execute("return window.__oldPage === true;").catch(() => true);
        return !marked && (await session.text("[data-testid=bridge-status]").catch(() => "")).startsWith("Connected");
      },
      { what: "the reloaded page", timeoutMs: 20000 },
    );
    await sixPrices(session, "prices after the reload");
  });

  // Last: the driver drops its session when the page's process ends, so the reloaded
  // page is seen in the program's log, and the program is then ended by its id.
  test("a web process that ends is replaced and the page loads again", async () => {
    const connections = () => driver.stderr().split("[Quillon] page connected").length - 1;
    const before = connections();
    await session.execute(
      "setTimeout(() => window.webkit.messageHandlers.quillon.postMessage({id: 1, method: 'automation.terminateWebProcess', params: {}}), 100);",
    );
    await waitFor(() => driver.stderr().includes("[Window] the web process ended") && connections() > before, {
      what: "the page to load again in a new web process",
      timeoutMs: 20000,
    });
    const pid = programPid(driver.pid);
    assert.ok(pid, "the program runs on");
    process.kill(pid);
  });
});
