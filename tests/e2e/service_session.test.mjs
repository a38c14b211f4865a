// The service session in the real program against the service stand-in: signing in,
// the sign-in kept in the keyring across restarts (and nowhere else), one device id
// for every user of this computer, a revoked sign-in, and the farewell when a window
// manager closes the window.
import { execFile, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor, programPid } from "./webdriver.mjs";
import { filesUnder } from "./page.mjs";

const run = promisify(execFile);
const binary = process.env.QUILLON_BIN;
const work = process.env.QUILLON_E2E_WORK;
const service = process.env.QUILLON_SERVICE;
const password = process.env.QUILLON_SERVICE_PASSWORD;

function pageCall(session, method, params) {
  return session.executeAsync(
    "const done = arguments[2]; window.webkit.messageHandlers.quillon.postMessage({id: 1, method: arguments[0], params: arguments[1]}).then(done, (e) => done({thrown: String(e)}));",
    [method, params],
  );
}

async function control(method, action, body) {
  const response = await fetch(`${service}/_control/${action}`, {
    method,
    headers: body ? { "content-type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  return response.json();
}
const devices = async (action, email) => (await control("GET", `${action}?email=${encodeURIComponent(email)}`)).devices;

/** The stored sign-in token as the keyring holds it, or null. */
async function keyringToken() {
  try {
    const { stdout } = await run("secret-tool", ["lookup", "service", "com.quillon.app", "username", "quillon_jwt"]);
    return stdout.trim() || null;
  } catch {
    return null;
  }
}


// Who is signed in, as the page shows it: the sign-in route while nobody is, else the
// gate has moved on for the session's user.
async function statusLine(session) {
  try {
    const [ready, signInShown, user] = await session.executeAsync(
      `const done = arguments[0];
       const signIn = [...document.querySelectorAll("h1")].some((h) => h.textContent.trim() === "Sign in to Quillon");
       window.webkit.messageHandlers.quillon.postMessage({ id: 1, method: "state.get", params: { name: "serviceSession" } })
         .then((reply) => done([reply.value?.ready === true, signIn, reply.value?.user ?? null]), () => done([false, signIn, null]));`,
    );
    if (!ready) return "";
    if (!user) return signInShown ? "Not signed in to Quillon" : "";
    return signInShown ? "" : `Signed in to Quillon as ${user.name ?? user.email ?? ""}`;
  } catch {
    return "";
  }
}

describe("the service session", () => {
  let driver;
  let session;

  async function startProgram() {
    driver = await startDriver();
    session = await Session.start(driver, binary);
  }
  async function endProgram() {
    const pid = programPid(driver.pid);
    await session.end();
    if (pid) await waitFor(() => !programPid(driver.pid), { what: "the program to end" });
    driver.stop();
    session = undefined;
  }
  async function showsStatus(text, timeoutMs = 10000) {
    await waitFor(async () => (await statusLine(session)) === text, { what: `"${text}"`, timeoutMs });
  }

  before(startProgram);
  after(async () => {
    if (session) await endProgram();
  });

  test("signing in shows the name; the token is in the keyring only, never in a file or the page", async () => {
    await showsStatus("Not signed in to Quillon");
    const signedIn = await pageCall(session, "serviceSession.login", { email: "trader@quillon.local", password });
    assert.equal(signedIn.ok, true, JSON.stringify(signedIn));
    assert.equal(signedIn.value.name, "Trader Quillon");
    await showsStatus("Signed in to Quillon as Trader Quillon");

    const refused = await pageCall(session, "serviceSession.login", { email: "trader@quillon.local", password: "wrong-one" });
    assert.deepEqual(
      { ok: refused.ok, code: refused.error?.code, status: refused.error?.status, message: refused.error?.message },
      { ok: false, code: "invalid_credentials", status: 401, message: "Wrong e-mail or password" },
    );

    const token = await waitFor(keyringToken, { what: "the token in the keyring" });
    assert.ok(token.length >= 32);
    for (const folder of ["home", "data", "config", "cache", "state"]) {
      for (const file of filesUnder(join(work, folder))) {
        assert.equal(readFileSync(file).includes(token), false, `the token is in ${file}`);
      }
    }
    const page = await session.execute(
      "return document.documentElement.outerHTML + JSON.stringify(localStorage) + JSON.stringify(sessionStorage);",
    );
    const snapshot = await pageCall(session, "state.get", { name: "serviceSession" });
    assert.equal(snapshot.value.user.email, "trader@quillon.local");
    assert.equal((page + JSON.stringify(snapshot) + JSON.stringify(signedIn)).includes(token), false);
  });

  test("a restart shows the name at once; the device id stays for another user", async () => {
    const [device] = await devices("devices", "trader@quillon.local");
    assert.ok(device?.fingerprint, "the sign-in told the service about this device");
    assert.equal(device.platform, "linux");
    await endProgram();
    await startProgram();
    await showsStatus("Signed in to Quillon as Trader Quillon");
    assert.deepEqual((await devices("devices", "trader@quillon.local")).map((d) => d.fingerprint), [device.fingerprint]);

    assert.equal((await pageCall(session, "serviceSession.logout", {})).ok, true);
    await showsStatus("Not signed in to Quillon");
    assert.equal(await keyringToken(), null);
    const demo = await pageCall(session, "serviceSession.login", { email: "demo@quillon.local", password });
    assert.equal(demo.ok, true, JSON.stringify(demo));
    await showsStatus("Signed in to Quillon as demo Quillon");
    const [demoDevice] = await waitFor(async () => {
      const list = await devices("devices", "demo@quillon.local");
      return list.length ? list : null;
    }, { what: "the demo user's device" });
    assert.equal(demoDevice.fingerprint, device.fingerprint);
    await endProgram();
  });

  test("a window manager's close request says goodbye for this device and ends with status 0", async () => {
    const child = spawn(binary, [], { stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
    await waitFor(() => stderr.includes("[Quillon] service session ready, signed in"), {
      what: "the restored sign-in",
      timeoutMs: 20000,
    });
    const [beat] = await waitFor(async () => {
      const list = await devices("presence", "demo@quillon.local");
      return list.length ? list : null;
    }, { what: "a presence beat" });
    assert.equal(beat.state, "active");
    await waitFor(async () => {
      try {
        await run(process.env.X_WINDOW_BIN, ["close", String(child.pid)]);
        return true;
      } catch {
        return false; // the window is not mapped yet
      }
    }, { what: "the window to take the close request" });
    assert.equal(await exited, 0);
    assert.deepEqual(await devices("presence", "demo@quillon.local"), []);
  });

  test("a revoked sign-in is gone at the next start", async () => {
    await control("POST", "revoke-sessions", { email: "demo@quillon.local" });
    await startProgram();
    await showsStatus("Not signed in to Quillon");
    await waitFor(async () => (await keyringToken()) === null, { what: "the keyring entry to go" });
  });
});
