// The page under its content policy: every answer of the asset table carries the
// policy, the bundled faces and icons load as font/woff2, the theme switches without
// a reload, and what the policy refuses (injected inline script and style, a loopback
// image, an outside fetch) never runs or leaves, and is reported to the program's log.
import { createServer } from "node:http";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor } from "./webdriver.mjs";

const binary = process.env.QUILLON_BIN;
const work = process.env.QUILLON_E2E_WORK;
const shimDir = join(work, "policy-opener-shim");
const openerLog = join(work, "policy-opener.log");

const policy =
  "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data: blob:; " +
  "media-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; object-src 'none'";

function installOpenerShim() {
  mkdirSync(shimDir, { recursive: true });
  writeFileSync(join(shimDir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`);
  chmodSync(join(shimDir, "xdg-open"), 0o755);
}

const openedUrls = () => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : []);

function pageCall(session, method, params) {
  return session.executeAsync(
    "const done = arguments[2]; window.webkit.messageHandlers.quillon.postMessage({id: 1, method: arguments[0], params: arguments[1]}).then(done, (e) => done({thrown: String(e)}));",
    [method, params],
  );
}

// Runs an async function body in the page, its arguments as `args`; answers its result (or its error text).
function inPage(session, body, args = []) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
       .then(done, (error) => done({ error: String(error) }));`,
    args,
  );
}

describe("the page under its content policy", () => {
  let driver;
  let session;
  let loopback;
  const loopbackRequests = [];
  const env = { ...process.env };
  const violations = () => driver.stderr().split("\n").filter((line) => line.startsWith("[Page] content policy"));

  before(async () => {
    installOpenerShim();
    env.PATH = `${shimDir}:${process.env.PATH}`;
    loopback = createServer((request, response) => {
      loopbackRequests.push(request.url);
      response.writeHead(200, { "content-type": "image/png" }).end();
    });
    await new Promise((resolve) => loopback.listen(0, "127.0.0.1", resolve));
    driver = await startDriver(env);
    session = await Session.start(driver, binary);
    await waitFor(async () => (await session.execute("return document.getElementById('root').childElementCount;").catch(() => 0)) > 0, {
      what: "the page's first screen",
    });
  });

  after(async () => {
    await session?.end();
    driver?.stop();
    loopback?.close();
  });

  test("every answer of the asset table carries the policy, and the faces are woff2", async () => {
    const answers = await inPage(
      session,
      `const faces = [];
       for (const sheet of document.styleSheets)
         for (const rule of sheet.cssRules)
           if (rule instanceof CSSFontFaceRule) faces.push(...rule.style.getPropertyValue("src").matchAll(/url\\("?([^")]+)"?\\)/g));
       const urls = ["/index.html", "/trade", ...faces.map((match) => new URL(match[1], location.href).pathname)];
       return Promise.all(urls.map(async (url) => {
         const response = await fetch(url);
         return [url, response.headers.get("content-type"), response.headers.get("content-security-policy")];
       }));`,
    );
    const fonts = answers.filter(([url]) => url.startsWith("/assets/"));
    assert.deepEqual(
      fonts.map(([url]) => url.replace(/-[\w-]{8}\.woff2$/, ".woff2")).sort(),
      [
        "/assets/inter-latin-400-normal.woff2",
        "/assets/inter-latin-500-normal.woff2",
        "/assets/inter-latin-600-normal.woff2",
        "/assets/space-grotesk-latin-500-normal.woff2",
        "/assets/space-grotesk-latin-600-normal.woff2",
        "/assets/tabler-icons.woff2",
      ],
    );
    for (const [url, type, csp] of answers) {
      assert.equal(csp, policy, url);
      assert.equal(type, url.endsWith(".woff2") ? "font/woff2" : "text/html", url);
    }
  });

  test("the faces and the icon font load, and icons draw from the icon font", async () => {
    const result = await inPage(
      session,
      `const wanted = [["14px Inter", "Aa"], ["500 14px Inter", "Aa"], ["600 14px Inter", "Aa"],
                      ["500 14px 'Space Grotesk'", "12.50"], ["600 16px 'Space Grotesk'", "12.50"],
                      ["16px tabler-icons", "\\uea02"]];
       const loaded = [];
       for (const [font, text] of wanted) {
         for (const face of await document.fonts.load(font, text)) loaded.push(face.family.replace(/"/g, "") + " " + face.weight + " " + face.status);
       }
       await document.fonts.ready;
       const icon = document.createElement("i");
       icon.className = "ti ti-logout";
       icon.setAttribute("aria-hidden", "true");
       document.body.append(icon);
       const width = icon.getBoundingClientRect().width;
       const family = getComputedStyle(icon).fontFamily;
       icon.remove();
       return { loaded, failed: [...document.fonts].filter((face) => face.status === "error").map((face) => face.family), width, family };`,
    );
    assert.deepEqual(result.loaded, [
      "Inter 400 loaded",
      "Inter 500 loaded",
      "Inter 600 loaded",
      "Space Grotesk 500 loaded",
      "Space Grotesk 600 loaded",
      "tabler-icons 400 loaded",
    ]);
    assert.deepEqual(result.failed, []);
    assert.match(result.family, /tabler-icons/);
    assert.ok(result.width > 0, `icon width ${result.width}`);
  });

  test("the page starts dark and recolours without a reload when the theme changes", async () => {
    const read = () =>
      session.execute(
        "const root = document.documentElement; return [root.dataset.theme, getComputedStyle(root).colorScheme, getComputedStyle(root).getPropertyValue('--bg').trim(), getComputedStyle(document.body).backgroundColor];",
      );
    const [theme, scheme, darkBg, darkBody] = await read();
    assert.deepEqual([theme, scheme], ["dark", "dark"]);
    await session.execute("document.documentElement.dataset.theme = 'light'; window.__samePage = true;");
    const [, lightScheme, lightBg, lightBody] = await read();
    assert.equal(lightScheme, "light");
    assert.notEqual(lightBg, darkBg);
    assert.notEqual(lightBody, darkBody);
    assert.equal(await session.execute("return window.__samePage === true;"), true);
    await session.execute("document.documentElement.dataset.theme = 'dark';");
  });

  test("loading the page broke no rule of the policy", () => {
    assert.deepEqual(violations(), []);
  });

  test("injected inline script and style do not apply; style set through the style object does", async () => {
    const outcome = await session.execute(`
      const script = document.createElement("script");
      script.textContent = "window.__injected = true;";
      document.head.append(script);
      const sheet = document.createElement("style");
      sheet.textContent = "body { margin-left: 33px; }";
      document.head.append(sheet);
      const marked = document.createElement("div");
      marked.setAttribute("style", "padding-top: 21px");
      marked.style.marginTop = "7px";
      document.body.append(marked);
      const style = getComputedStyle(marked);
      const result = [window.__injected === true, getComputedStyle(document.body).marginLeft, style.paddingTop, style.marginTop];
      marked.remove(); sheet.remove(); script.remove();
      return result;`);
    assert.deepEqual(outcome, [false, "0px", "0px", "7px"]);
    await waitFor(() => violations().some((line) => /refused inline by script-src/.test(line)), {
      what: "the refused script in the program's log",
    });
    await waitFor(() => violations().some((line) => /refused inline by style-src/.test(line)), {
      what: "the refused style in the program's log",
    });
  });

  test("a loopback image is never requested and an outside fetch never leaves", async () => {
    const address = `http://127.0.0.1:${loopback.address().port}`;
    const fetched = await inPage(
      session,
      `const [address] = args;
       const image = new Image();
       const settled = new Promise((resolve) => { image.onload = () => resolve("loaded"); image.onerror = () => resolve("refused"); });
       image.src = address + "/pixel.png";
       const shown = await settled;
       const fetched = await fetch(address + "/data").then(() => "fetched", () => "refused");
       return [shown, fetched];`,
      [address],
    );
    assert.deepEqual(fetched, ["refused", "refused"]);
    await waitFor(() => violations().some((line) => line.includes(`${address}/pixel.png by img-src`)), {
      what: "the refused image in the program's log",
    });
    assert.deepEqual(loopbackRequests, []);
  });

  test("links leave only as web, mail or phone addresses; Telegram opens the configured channel", async () => {
    const refused = await pageCall(session, "app.openExternal", { url: "file:///etc/passwd" });
    assert.equal(refused.ok, false);
    assert.equal(refused.error.code, "InvalidArgs");
    assert.deepEqual(await pageCall(session, "app.openExternal", { url: "https://deriv.com/" }), { ok: true, value: null });
    assert.deepEqual(await pageCall(session, "app.openTelegram", {}), { ok: true, value: null });
    await waitFor(() => openedUrls().length >= 2, { what: "the desktop opener" });
    assert.deepEqual(openedUrls(), ["https://deriv.com/", "https://t.me/quillon_signals"]);
  });
});
