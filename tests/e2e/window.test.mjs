// The real program in its window: minimum size, links that leave for the desktop
// browser, a page that cannot speak for the host, and a page that comes back after a
// web-process crash. What the page shows (version, deep links, prices, a reload) is
// checked through the frame in frame.test.mjs.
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

// Calls the bridge from the page as its own code would; resolves with the raw reply.
function pageCall(session, method, params) {
  return session.executeAsync(
    "const done = arguments[2]; window.webkit.messageHandlers.quillon.postMessage({id: 1, method: arguments[0], params: arguments[1]}).then(done, (e) => done({thrown: String(e)}));",
    [method, params],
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
    // The page renders its first gate screen once it knows its theme, a moment after it loads.
    await waitFor(async () => (await session.execute("return document.getElementById('root').childElementCount;").catch(() => 0)) > 0, {
      what: "the page's first screen",
    });
  });

  after(async () => {
    await session?.end();
    driver?.stop();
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

  test("links leave for the desktop browser only on _blank or Ctrl/Shift, never with Meta", async () => {
    await session.execute(`
      for (const [id, href] of [["plain", "https://example.com/plain"], ["meta", "https://example.com/meta"],
                                ["ctrl", "https://example.com/ctrl"], ["local", "app://localhost/other"]]) {
        const a = document.createElement("a");
        a.id = id; a.href = href; a.textContent = id; a.style.display = "block"; a.style.padding = "8px";
        a.style.position = "relative"; a.style.zIndex = "2147483647";  // above whatever screen the gate shows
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
