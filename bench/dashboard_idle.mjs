// Idle cost of the Dashboard: the program's CPU (its process and the web processes it
// started) over a window of N seconds (60 by default) resting on the Dashboard, beside
// the same window on the Account page, in one run, as a demo user on simulated prices;
// with the peak resident memory of the tree (VmHWM summed over its processes).
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, programPid, startDriver } from "../tests/e2e/webdriver.mjs";

const seconds = Number(process.argv[2] ?? 60);
const password = "bench-pass-1234";
const dir = mkdtempSync(join(tmpdir(), "quillon-dashboard-bench-"));
const ticksPerSecond = 100; // USER_HZ on Linux

function startService() {
  return new Promise((resolve, reject) => {
    const child = spawn("build/bin/quillon-service", ["--listen", "127.0.0.1:0", "--data", dir, "--seed", "--seed-password", password], {
      env: { ...process.env, QUILLON_SERVICE_KDF_ITERATIONS: "1000" },
      stdio: ["ignore", "pipe", "ignore"],
    });
    child.stdout.on("data", (chunk) => {
      const match = chunk.toString().match(/^listening on (http:\/\/\S+)/m);
      if (match) resolve({ child, base: match[1] });
    });
    child.on("exit", () => reject(new Error("quillon-service ended")));
  });
}

// The process and every descendant, with their CPU ticks and peak resident memory.
function tree(root) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const rest = readFileSync(`/proc/${entry}/stat`, "utf8").replace(/^.*\) /s, "").split(" ");
      parents.set(Number(entry), Number(rest[1]));
    } catch {
      // ended meanwhile
    }
  }
  const members = [root];
  for (let i = 0; i < members.length; i++) for (const [pid, parent] of parents) if (parent === members[i]) members.push(pid);
  let ticks = 0;
  let hwmKb = 0;
  for (const pid of members) {
    try {
      const rest = readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "").split(" ");
      ticks += Number(rest[11]) + Number(rest[12]);
      const hwm = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmHWM:\s+(\d+)/m);
      if (hwm) hwmKb += Number(hwm[1]);
    } catch {
      // ended meanwhile
    }
  }
  return { ticks, hwmKb };
}

const call = (session, method, params = {}) =>
  session.executeAsync(
    "const done = arguments[2]; window.webkit.messageHandlers.quillon.postMessage({id: Date.now(), method: arguments[0], params: arguments[1]}).then(done);",
    [method, params],
  );
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function cpuOver(pid) {
  const start = tree(pid).ticks;
  const began = Date.now();
  await pause(seconds * 1000);
  const used = (tree(pid).ticks - start) / ticksPerSecond;
  return (100 * used) / ((Date.now() - began) / 1000);
}

const service = await startService();
let driver;
try {
  const config = join(dir, "config.json");
  writeFileSync(config, JSON.stringify({ service_base_url: `${service.base}/api` }));
  process.env.QUILLON_CONFIG = config;
  driver = await startDriver();
  const session = await Session.start(driver, "build/bin/quillon");
  await fetch(`${service.base}/_control/settings`, { method: "POST", headers: { "content-type": "application/json" }, body: '{"dashboard_video_url":""}' });
  const login = await call(session, "serviceSession.login", { email: "demo@quillon.local", password });
  if (!login?.ok) throw new Error(`sign-in failed: ${JSON.stringify(login)}`);
  await pause(3000);
  await call(session, "documents.accept", { version: 1 }).catch(() => undefined);
  const pid = programPid(driver.pid);
  await call(session, "broker.setNav", { page: "dashboard" });
  await pause(5000);
  const dashboard = await cpuOver(pid);
  await call(session, "broker.setNav", { page: "account" });
  await pause(5000);
  const account = await cpuOver(pid);
  const { hwmKb } = tree(pid);
  console.log(`idle CPU over ${seconds} s: Dashboard ${dashboard.toFixed(2)} %, Account ${account.toFixed(2)} % of one core`);
  console.log(`ratio Dashboard/Account: ${(dashboard / Math.max(account, 0.01)).toFixed(2)}`);
  console.log(`peak RSS of the program's processes (summed VmHWM): ${(hwmKb / 1024).toFixed(0)} MiB`);
  await session.end();
} finally {
  driver?.stop();
  service.child.kill("SIGTERM");
  rmSync(dir, { recursive: true, force: true });
}
