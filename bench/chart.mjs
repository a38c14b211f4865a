// The Charts page under load, in the real program: a trader on the Deriv stand-in with
// every indicator and auto-draw on. Three phases, each reported as ratios in one run:
//  1. The market clock is raised step by step (`time-scale`): candle updates the page
//     received per second against ticks the stand-in sent, and the page's frame
//     intervals (p50, p95, worst) as ratios to the idle page (the same chart at one
//     tick a second). The sustained rate is the highest one received in full.
//  2. HOURS simulated hours at that rate: process-tree RSS and p95 frame ratio after the
//     first simulated hour (a tenth of a run shorter than two hours) against the end.
//  3. 100 symbol/period switches and 20 trips to the Dashboard and back: RSS and the
//     stand-in's live subscriptions against phase 2's figures.
// Usage: node bench/chart.mjs [HOURS=24] [STEPS=1,5,10,20,50,100,200] (from bench/run chart).
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, programPid, startDriver, waitFor } from "../tests/e2e/webdriver.mjs";
import { openerShim, standinConfig, startStandin } from "./standins.mjs";

const hours = Number(process.argv[2] ?? 24);
const steps = (process.argv[3] ?? "1,5,10,20,50,100,200").split(",").map(Number);
const password = "bench-pass-1234";
const dir = mkdtempSync(join(tmpdir(), "quillon-chart-bench-"));
const windowSeconds = 5;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Resident memory of a process and all its descendants (the web process, the network process), in MiB. */
function treeRssMiB(root) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const [, rest] = readFileSync(`/proc/${entry}/stat`, "utf8").match(/^\d+ \(.*\) (.*)$/s);
      parents.set(Number(entry), Number(rest.split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  let kib = 0;
  for (const pid of tree) {
    try {
      kib += Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/)?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

const deriv = await startStandin("build/bin/deriv-sandbox", ["--seed-password", password]);
const service = await startStandin("build/bin/quillon-service", ["--data", dir, "--seed", "--seed-password", password], {
  QUILLON_SERVICE_KDF_ITERATIONS: "1000",
});
process.env.QUILLON_SERVICE = service.base;
process.env.QUILLON_SERVICE_PASSWORD = password;
const { byRole, click, control, goTo, ok } = await import("../tests/e2e/page.mjs");
const { signInTrader } = await import("./trader_sign_in.mjs");
writeFileSync(join(dir, "config.json"), JSON.stringify(standinConfig(deriv.base, service.base)));
const shim = openerShim(dir);

const driver = await startDriver({ ...process.env, QUILLON_CONFIG: join(dir, "config.json"), PATH: `${shim.folder}:${process.env.PATH}` });
const session = await Session.start(driver, "build/bin/quillon");
try {
  await signInTrader(session, { derivBase: deriv.base, serviceBase: service.base, password, openedLog: shim.log });
  await ok(session, "chart.setSettings", { indicators: ["MA", "EMA", "BOLL", "RSI", "MACD"], autoDraw: true });
  // Through the main navigation as a person goes: the button once it shows, then its page current.
  const nav = (label) => goTo(session, label);
  await nav("Charts");
  await waitFor(async () => /^Last close \d/.test((await session.execute("return document.querySelector('figure figcaption')?.textContent ?? '';")) ?? ""), {
    what: "the chart",
    timeoutMs: 30000,
  });
  // What the page receives and how its frames go, counted in the page itself.
  await session.execute(`
    window.__chartEvents = 0;
    const receive = window.__quillonReceive;
    window.__quillonReceive = (message) => {
      if (message && message.event === "market://chart") window.__chartEvents++;
      receive(message);
    };
    window.__frames = [];
    let last = performance.now();
    const frame = (now) => { window.__frames.push(now - last); last = now; requestAnimationFrame(frame); };
    requestAnimationFrame(frame);`);
  const marketNow = async (factor) => (await control(deriv.base, "time-scale", { factor })).marketNow;
  /** One measuring window at `factor`: ticks sent, updates received, frame interval quantiles. */
  async function measure(factor, seconds = windowSeconds) {
    const before = await marketNow(factor);
    await session.execute("window.__chartEvents = 0; window.__frames = [];");
    await sleep(seconds * 1000);
    const [events, frames] = await session.execute("return [window.__chartEvents, window.__frames.slice()];");
    const ticks = ((await marketNow(factor)) - before) / 1000;
    const sorted = frames.sort((a, b) => a - b);
    return { factor, ticks, events, p50: quantile(sorted, 0.5), p95: quantile(sorted, 0.95), worst: sorted.at(-1) };
  }

  await measure(1); // warm-up: the first auto-draw and the indicators' first pass
  const idle = await measure(1);
  console.log(`idle page (1 tick/s): frame p50 ${idle.p50.toFixed(1)} ms, p95 ${idle.p95.toFixed(1)} ms, worst ${idle.worst.toFixed(1)} ms`);
  console.log("factor  ticks/s  updates/s  received  p50×   p95×   worst×");
  let sustained = steps[0];
  for (const factor of steps) {
    const m = await measure(factor);
    const share = m.ticks > 0 ? m.events / m.ticks : 0;
    if (share >= 0.95) sustained = factor;
    console.log(
      `${String(factor).padStart(6)}  ${(m.ticks / windowSeconds).toFixed(1).padStart(7)}  ${(m.events / windowSeconds).toFixed(1).padStart(9)}` +
        `  ${(share * 100).toFixed(0).padStart(7)}%  ${(m.p50 / idle.p50).toFixed(2).padStart(5)}  ${(m.p95 / idle.p95).toFixed(2).padStart(5)}  ${(m.worst / idle.worst).toFixed(2).padStart(6)}`,
    );
  }
  console.log(`sustained rate: ×${sustained} (${sustained} ticks/s received in full)`);

  // Simulated hours at the sustained rate: the first hour (or the first tenth of a shorter run) against the end.
  const pid = programPid(driver.pid);
  const simulated = async (simHours) => {
    await marketNow(sustained);
    await sleep(Math.max(0, (simHours * 3600 * 1000) / sustained - windowSeconds * 1000));
    const m = await measure(sustained);
    return { rss: treeRssMiB(pid), p95: m.p95 / idle.p95 };
  };
  const firstSpan = hours >= 2 ? 1 : hours / 10;
  const first = await simulated(firstSpan);
  const lastHour = { ...(await simulated(hours - firstSpan)), hour: hours };
  console.log(
    `after ${firstSpan} h: RSS ${first.rss.toFixed(1)} MiB, p95 ×${first.p95.toFixed(2)}; after ${hours} h: RSS ${lastHour.rss.toFixed(1)} MiB` +
      ` (${(lastHour.rss / first.rss).toFixed(2)}), p95 ×${lastHour.p95.toFixed(2)} (${(lastHour.p95 / first.p95).toFixed(2)})`,
  );
  await marketNow(1);

  // Switches and trips.
  const subscriptions = async () =>
    (await control(deriv.base, "connections", null, "GET")).connections.flatMap((c) => c.subscriptions).length;
  const subsBefore = await subscriptions();
  const symbols = ["Boom 300", "Boom 500", "Boom 1000", "Crash 300", "Crash 500", "Crash 1000"];
  const periods = ["1m", "5m", "15m", "1h"];
  for (let i = 0; i < 100; i++) await click(session, "button", i % 2 === 0 ? symbols[(i / 2) % symbols.length] : periods[((i - 1) / 2) % periods.length]);
  for (let i = 0; i < 20; i++) {
    await nav("Dashboard");
    await nav("Charts");
    await byRole(session, "region", "Charts");
  }
  await sleep(3000);
  const rssAfter = treeRssMiB(pid);
  const subsAfter = await subscriptions();
  console.log(
    `after 100 switches and 20 trips: RSS ${rssAfter.toFixed(1)} MiB (${(rssAfter / lastHour.rss).toFixed(2)} of hour ${lastHour.hour}),` +
      ` live subscriptions ${subsAfter} (before ${subsBefore})`,
  );
} finally {
  await session.end();
  driver.stop();
  deriv.child.kill();
  service.child.kill();
  rmSync(dir, { recursive: true, force: true });
}
