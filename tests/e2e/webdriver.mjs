// A small W3C WebDriver client over HTTP for driving the real program through
// WebKitWebDriver. Every call fails loudly with the driver's error text.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { setTimeout as delay } from "node:timers/promises";
import { readdirSync, readFileSync } from "node:fs";

export async function freePort() {
  return await new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

export async function waitFor(check, { timeoutMs = 10000, intervalMs = 50, what = "condition" } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await delay(intervalMs);
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Starts WebKitWebDriver with the given environment and waits until it answers. */
export async function startDriver(env = process.env) {
  const port = await freePort();
  const child = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const base = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      try {
        return (await fetch(`${base}/status`)).ok;
      } catch {
        return false;
      }
    },
    { what: "WebKitWebDriver" },
  );
  return {
    base,
    pid: child.pid,
    stop: () => {
      child.kill();
    },
    stderr: () => stderr,
  };
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async start(driver, binary, args = []) {
    const body = {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    };
    const value = await request(driver.base, "POST", "/session", body);
    return new Session(driver.base, value.sessionId);
  }

  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  title() {
    return this.call("GET", "/title");
  }
  url() {
    return this.call("GET", "/url");
  }
  execute(script, args = []) {
    return this.call("POST", "/execute/sync", { script, args });
  }
  executeAsync(script, args = []) {
    return this.call("POST", "/execute/async", { script, args });
  }
  async find(css) {
    const value = await this.call("POST", "/element", { using: "css selector", value: css });
    return Object.values(value)[0];
  }
  async text(css) {
    return this.call("GET", `/element/${await this.find(css)}/text`);
  }
  windowRect() {
    return this.call("GET", "/window/rect");
  }
  setWindowRect(rect) {
    return this.call("POST", "/window/rect", rect);
  }
  /** Clicks the middle of an element with the primary button while holding the given keys. */
  async clickWithKeys(css, keys = []) {
    const [x, y] = await this.execute(
      "const r = document.querySelector(arguments[0]).getBoundingClientRect();" +
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
      [css],
    );
    const pauses = keys.map(() => ({ type: "pause", duration: 0 }));
    await this.call("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [
            ...keys.map((value) => ({ type: "keyDown", value })),
            { type: "pause", duration: 0 },
            { type: "pause", duration: 0 },
            { type: "pause", duration: 0 },
            ...keys.map((value) => ({ type: "keyUp", value })),
          ],
        },
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            ...pauses,
            { type: "pointerMove", origin: "viewport", x, y },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
            ...pauses,
          ],
        },
      ],
    });
    await this.call("DELETE", "/actions");
  }
  /**
   * A PNG of the viewport, base64. Without accelerated compositing (the program's choice
   * on software GL) WebKit answers at the page's next paint, and a page where nothing
   * moves may not paint again: one corner pixel flickers at 1 % opacity meanwhile. Two
   * animation frames pass first, so what changed just before (a theme, a size) is painted.
   */
  async screenshot() {
    await this.executeAsync(
      "const done = arguments[0]; const dot = document.createElement('div'); dot.id = '__shot-paint'; dot.setAttribute('aria-hidden', 'true');" +
        "dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:#000;opacity:0;" +
        "pointer-events:none;z-index:2147483647'; document.body.append(dot); let on = false;" +
        "window.__shotPaint = setInterval(() => { on = !on; dot.style.opacity = on ? '0.01' : '0'; }, 50);" +
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
    );
    try {
      return await this.call("GET", "/screenshot");
    } finally {
      await this.execute("clearInterval(window.__shotPaint); document.getElementById('__shot-paint')?.remove();");
    }
  }
  async end() {
    try {
      await this.call("DELETE", "");
    } catch {
      // The program may already be gone.
    }
  }
}

// The program a driver started, found among the driver's children by its name.
export function programPid(driverPid) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const [, name, rest] = stat.match(/^\d+ \((.*)\) (.*)$/s);
      if (name === "quillon" && Number(rest.split(" ")[1]) === driverPid) return Number(entry);
    } catch {
      // The process ended meanwhile.
    }
  }
  return null;
}

export const Keys = { Control: "\uE009", Shift: "\uE008", Meta: "\uE03D", Alt: "\uE00A" };

async function request(base, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json().catch(() => ({}));
  if (!response.ok) {
    const error = json.value ?? {};
    throw new Error(`${method} ${path}: ${error.error ?? response.status} ${error.message ?? ""}`);
  }
  return json.value;
}
