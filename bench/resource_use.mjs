// Whole-program resource use beside its floors, in one run on one screen:
//  - memory: PSS of each process tree (shared pages split between the processes that
//    map them, so the libraries the UI, web and network processes share count once) a
//    few seconds after the first painted screen, for the program, a bare WebKitGTK
//    window showing the same page build, and a Chromium app-mode window showing it;
//  - idle CPU per process (UI, web, network) over a window, with six broker and six
//    simulated tick streams shown in twelve cells, beside the bare window running a page
//    that updates twelve cells once a second;
//  - growth: PSS after 10 minutes and after an hour of streams (the Deriv stand-in's
//    market clock runs fast meanwhile; the simulated streams keep real time), and the
//    idle CPU after the hour against the first window.
// The program runs as the seeded trader, signed in to the service and linked to Deriv, on
// its start page, so the broker's streams are live ones from the Deriv stand-in.
// Usage: node bench/resource_use.mjs [SECONDS] [HOURS]; started by `bench/run resources`
// inside a private screen, session bus and unlocked keyring; the program, the stand-ins and
// the bare window come from the build folder BENCH_BUILD ("build-release" from bench/run,
// "build" by default).
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { Session, programPid, startDriver, waitFor } from "../tests/e2e/webdriver.mjs";
import { openerShim, standinConfig, startStandin } from "./standins.mjs";

const build = process.env.BENCH_BUILD ?? "build";
const seconds = Number(process.argv[2] ?? 60);
const hours = Number(process.argv[3] ?? 1);
const settleMs = 3000;
// Start-up work (fonts, the service session, first answers) settles before CPU is counted.
const quietMs = 10000;
const fastFactor = 60;
const ticksPerSecond = 100; // USER_HZ on Linux
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const password = "bench-pass-1234";

// ---- the process tree, by role ----

function processTable() {
  const table = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const [, name, rest] = stat.match(/^\d+ \((.*)\) (.*)$/s);
      const fields = rest.split(" ");
      table.set(Number(entry), { name, parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

function roleOf(name) {
  if (/WebProces|Renderer|renderer/.test(name)) return "web";
  if (/Network|network/.test(name)) return "network";
  return "ui";
}

function treeOf(root) {
  const table = processTable();
  const members = [root];
  for (let i = 0; i < members.length; i++) {
    for (const [pid, info] of table) if (info.parent === members[i]) members.push(pid);
  }
  return members.filter((pid) => table.has(pid)).map((pid) => ({ pid, ...table.get(pid) }));
}

function pssKb(pid) {
  try {
    const match = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+)/m);
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

const treePssMiB = (root) => treeOf(root).reduce((sum, p) => sum + pssKb(p.pid), 0) / 1024;
// The same split by role, so growth shows where it happens.
function pssByRole(root) {
  const roles = { ui: 0, web: 0, network: 0 };
  for (const p of treeOf(root)) roles[roleOf(p.name)] += pssKb(p.pid) / 1024;
  return roles;
}
const roleLine = (r) => `UI ${r.ui.toFixed(1)}, web ${r.web.toFixed(1)}, network ${r.network.toFixed(1)} MiB`;

// CPU by role over the window, in % of one core; a process started meanwhile counts from 0.
async function cpuByRole(root, windowSeconds) {
  const before = new Map(treeOf(root).map((p) => [p.pid, p.ticks]));
  const began = Date.now();
  await pause(windowSeconds * 1000);
  const elapsed = (Date.now() - began) / 1000;
  const roles = { ui: 0, web: 0, network: 0 };
  for (const p of treeOf(root)) roles[roleOf(p.name)] += p.ticks - (before.get(p.pid) ?? 0);
  const percent = (t) => (100 * t) / ticksPerSecond / elapsed;
  return { ui: percent(roles.ui), web: percent(roles.web), network: percent(roles.network), all: percent(roles.ui + roles.web + roles.network) };
}

// ---- the subjects ----

// The bare window with WebKit's defaults, or drawing as the program draws here (without
// accelerated compositing when GL runs in software).
const softwareGl = !existsSync("/dev/dri") || !readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));

function startBare(folder, asProgram) {
  const env = { ...process.env, ...(asProgram && softwareGl ? { WEBKIT_DISABLE_COMPOSITING_MODE: "1" } : {}) };
  return new Promise((resolve, reject) => {
    const child = spawn(`${build}/bench/bare-webview`, [folder], { env, stdio: ["ignore", "ignore", "pipe"] });
    const timer = setTimeout(() => reject(new Error("bare-webview never connected")), 30000);
    let log = "";
    child.stderr.on("data", (chunk) => {
      log += chunk;
      if (log.includes("[Quillon] page connected")) {
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.on("exit", () => reject(new Error("bare-webview ended")));
  });
}

// The page build served over loopback HTTP for Chromium; resolves once the page's own
// script has been fetched.
function servePage(folder) {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".svg": "image/svg+xml", ".png": "image/png", ".wav": "audio/wav" };
  let scriptServed;
  const served = new Promise((resolve) => (scriptServed = resolve));
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    const file = join(folder, path === "/" ? "index.html" : path);
    try {
      const body = readFileSync(file);
      response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
      response.end(body);
      if (extname(file) === ".js") scriptServed();
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, served, url: `http://127.0.0.1:${server.address().port}/index.html` })));
}

function chromiumBinary() {
  if (existsSync("/usr/bin/chromium")) return "/usr/bin/chromium";
  // Only this benchmark uses it: never a dependency of the program or its tests.
  const install = ["apt-get", "install", "-y", "-qq", "chromium"];
  const [command, ...args] = process.getuid() === 0 ? install : ["sudo", ...install];
  spawnSync(command, args, { stdio: "ignore", env: { ...process.env, DEBIAN_FRONTEND: "noninteractive" } });
  return existsSync("/usr/bin/chromium") ? "/usr/bin/chromium" : null;
}

async function chromiumPss(folder) {
  const binary = chromiumBinary();
  if (!binary) return null;
  const profile = mkdtempSync(join(tmpdir(), "quillon-chromium-"));
  const page = await servePage(folder);
  const child = spawn(binary, [`--app=${page.url}`, `--user-data-dir=${profile}`, "--no-first-run", "--no-default-browser-check", "--no-sandbox", "--window-size=1280,800"], { stdio: "ignore" });
  try {
    await Promise.race([page.served, pause(30000)]);
    await pause(settleMs);
    return treePssMiB(child.pid);
  } finally {
    child.kill("SIGTERM");
    await pause(500);
    page.server.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

// The program under WebDriver: its first paint from its log, then the twelve streams fed
// into the same cells as the floor page's, by the same script.
const cellsScript = readFileSync("bench/idle_floor/cells.js", "utf8");
const call = (session, method, params = {}) =>
  session.executeAsync(
    "const done = arguments[2]; window.webkit.messageHandlers.quillon.postMessage({id: Date.now(), method: arguments[0], params: arguments[1]}).then(done);",
    [method, params],
  );

async function startProgram() {
  const dir = mkdtempSync(join(tmpdir(), "quillon-resources-"));
  const deriv = await startStandin(`${build}/bin/deriv-sandbox`, ["--seed-password", password]);
  const service = await startStandin(`${build}/bin/quillon-service`, ["--data", dir, "--seed", "--seed-password", password], {
    QUILLON_SERVICE_KDF_ITERATIONS: "1000",
  });
  process.env.QUILLON_SERVICE = service.base;
  process.env.QUILLON_SERVICE_PASSWORD = password;
  const { signInTrader } = await import("./trader_sign_in.mjs");
  writeFileSync(join(dir, "config.json"), JSON.stringify(standinConfig(deriv.base, service.base)));
  const shim = openerShim(dir);
  const driver = await startDriver({ ...process.env, QUILLON_CONFIG: join(dir, "config.json"), PATH: `${shim.folder}:${process.env.PATH}` });
  const session = await Session.start(driver, `${build}/bin/quillon`);
  await waitFor(() => /\[Frame\] first paint: /.test(driver.stderr()), { timeoutMs: 30000, what: "the first painted screen" });
  await signInTrader(session, { derivBase: deriv.base, serviceBase: service.base, password, openedLog: shim.log });
  const stop = async () => {
    await session.end();
    driver.stop();
    deriv.child.kill();
    service.child.kill();
    rmSync(dir, { recursive: true, force: true });
  };
  return { driver, session, pid: programPid(driver.pid), derivBase: deriv.base, stop };
}

async function feedTwelveCells(session) {
  await session.execute(`${cellsScript}; window.__benchCells = window.twelveCells();`);
  const catalogue = await call(session, "market.catalogue");
  const symbols = catalogue.value.symbols.map((s) => s.code).slice(0, 6);
  if (symbols.length < 6) throw new Error(`only ${symbols.length} symbols in the catalogue`);
  await session.execute(
    "window.__benchSeen = new Set(); const previous = window.__quillonReceive; window.__quillonReceive = (message) => { previous(message);" +
      " if (message.event === 'market://tick') { const cell = Number(message.payload.subscription.slice(6));" +
      " window.__benchSeen.add(cell); window.__benchCells(cell, message.payload.price); } };",
  );
  for (const [i, symbol] of symbols.entries()) {
    for (const [offset, source] of [[0, "broker"], [6, "sim"]]) {
      const answer = await call(session, "market.subscribeTicks", { symbol, source, subscription: `bench-${i + offset}` });
      if (!answer?.ok) throw new Error(`no ${source} stream for ${symbol}: ${JSON.stringify(answer)}`);
    }
  }
  // A stream that failed after its subscription was accepted shows here, not in the answer.
  await waitFor(async () => (await session.execute("return window.__benchSeen.size;")) === 12, { timeoutMs: 15000, what: "a tick in each of the twelve cells" });
}

const marketClock = (derivBase, factor) =>
  fetch(`${derivBase}/_control/time-scale`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ factor }) });

// Streams for `minutes` of market time, at the fast clock.
async function streamFor(derivBase, minutes) {
  await marketClock(derivBase, fastFactor);
  await pause((minutes * 60 * 1000) / fastFactor);
  await marketClock(derivBase, 1);
  await pause(settleMs);
}

// ---- the run ----

const fmt = (n) => n.toFixed(2);
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "-");
const cpuLine = (name, c) =>
  `  ${name.padEnd(40)} UI ${fmt(c.ui)} %  web ${fmt(c.web)} %  network ${fmt(c.network)} %  all ${fmt(c.all)} %`;

async function barePss(asProgram) {
  const bare = await startBare("ui/dist", asProgram);
  await pause(settleMs);
  const pss = treePssMiB(bare.pid);
  bare.kill("SIGTERM");
  return pss;
}

async function floorCpu(asProgram) {
  const floor = await startBare("bench/idle_floor", asProgram);
  await pause(quietMs);
  const cpu = await cpuByRole(floor.pid, seconds);
  floor.kill("SIGTERM");
  return cpu;
}

const drawing = softwareGl ? "compositing off, as the program draws on software GL" : "WebKit's defaults";
// Memory at first paint, the floors first.
const bareDefault = await barePss(false);
const bareAsProgram = softwareGl ? await barePss(true) : bareDefault;
const chromium = await chromiumPss("ui/dist");
const program = await startProgram();
await pause(settleMs);
const firstPss = treePssMiB(program.pid);
console.log(`memory (PSS of the process tree, ${settleMs / 1000} s after the first paint; the program on its start page, signed in):`);
console.log(`  Quillon ${fmt(firstPss)} MiB`);
console.log(`  bare WebKitGTK window, WebKit's defaults ${fmt(bareDefault)} MiB (ratio ${ratio(firstPss, bareDefault)})`);
if (softwareGl) console.log(`  bare WebKitGTK window, ${drawing} ${fmt(bareAsProgram)} MiB (ratio ${ratio(firstPss, bareAsProgram)})`);
if (chromium !== null) console.log(`  Chromium app window ${fmt(chromium)} MiB (ratio ${ratio(firstPss, chromium)})`);
else console.log("  Chromium app window: not available (chromium could not be installed)");

// Idle CPU: the floor pages, then the program with its streams.
const floorDefault = await floorCpu(false);
const floorAsProgram = softwareGl ? await floorCpu(true) : floorDefault;
await feedTwelveCells(program.session);
await pause(quietMs);
const firstCpu = await cpuByRole(program.pid, seconds);
const firstWindowPss = treePssMiB(program.pid);
const firstWindowRoles = pssByRole(program.pid);
console.log(`idle CPU over ${seconds} s, twelve prices ticking once a second (% of one core):`);
console.log(cpuLine("bare window, twelve cells, defaults", floorDefault));
if (softwareGl) console.log(cpuLine("bare window, twelve cells, compositing off", floorAsProgram));
console.log(cpuLine("Quillon, 6 broker + 6 simulated streams", firstCpu));
console.log(`  ratio to the floor drawn as the program draws ${ratio(firstCpu.all, floorAsProgram.all)}` +
  `, to WebKit's defaults ${ratio(firstCpu.all, floorDefault.all)}`);
console.log(`  the core's own share (UI minus the bare window's UI) ${fmt(firstCpu.ui - floorAsProgram.ui)} %`);

// Growth under streams.
await streamFor(program.derivBase, 10 - seconds / 60);
const tenMinutesPss = treePssMiB(program.pid);
await streamFor(program.derivBase, hours * 60 - 10);
const lastCpu = await cpuByRole(program.pid, seconds);
const lastPss = treePssMiB(program.pid);
const lastRoles = pssByRole(program.pid);
console.log(`growth (the broker's streams at ${fastFactor}x market time in between):`);
console.log(`  PSS after the first window ${fmt(firstWindowPss)} MiB, after 10 min ${fmt(tenMinutesPss)} MiB, ` +
  `after ${hours} h ${fmt(lastPss)} MiB (ratio ${ratio(lastPss, firstWindowPss)})`);
console.log(`  by process: first window ${roleLine(firstWindowRoles)}; after ${hours} h ${roleLine(lastRoles)}`);
console.log(cpuLine(`Quillon after ${hours} h`, lastCpu));
console.log(`  CPU ratio after ${hours} h / first window ${ratio(lastCpu.all, firstCpu.all)}`);
await program.stop();
