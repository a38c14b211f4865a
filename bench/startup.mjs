// Measures, side by side and interleaved, the time from process start to the
// page's first message to the host ("[Quillon] page connected" on stderr) and the
// peak resident memory of the whole process tree (web and network processes
// included), for the program and for a bare WebKitGTK window showing the same
// page. For the program it also measures the time to the first painted gate screen
// with its fonts ready (the core's "[Frame] first paint: SCREEN after N ms" line),
// against the same bare floor. Prints the medians and the ratios program / bare.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

const rounds = Number(process.argv[2] ?? 5);
const programs = {
  quillon: ["build/bin/quillon", []],
  bare: ["build/bench/bare-webview", ["ui/dist"]],
};

function childrenOf() {
  const map = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(entry));
    } catch {
      // The process ended while we looked.
    }
  }
  return map;
}

function treeRssKb(root) {
  const children = childrenOf();
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      const match = status.match(/VmRSS:\s+(\d+)/);
      if (match) total += Number(match[1]);
    } catch {
      continue;
    }
    stack.push(...(children.get(pid) ?? []));
  }
  return total;
}

// The page reports its first painted screen soon after it connects; a page that
// never reports is measured without it rather than held up.
const paintWaitMs = 15000;

function measure([path, args], wantsPaint) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const sinceStart = () => Number(process.hrtime.bigint() - started) / 1e6;
    const child = spawn(path, args, { stdio: ["ignore", "ignore", "pipe"] });
    let readyMs = null;
    let paint = null; // { ms, screen, coreMs }
    let finishing = false;
    let peakKb = 0;
    let log = "";
    const sampler = setInterval(() => {
      peakKb = Math.max(peakKb, treeRssKb(child.pid));
    }, 10);
    const timeout = setTimeout(() => reject(new Error(`${path} never connected`)), 30000);
    let paintTimer = null;
    // Memory keeps rising while the page settles: sample one more second.
    const finish = () => {
      if (finishing) return;
      finishing = true;
      clearTimeout(paintTimer);
      setTimeout(() => {
        clearInterval(sampler);
        child.kill("SIGTERM");
      }, 1000);
    };
    child.stderr.on("data", (chunk) => {
      log += chunk.toString();
      if (readyMs === null && log.includes("[Quillon] page connected")) {
        readyMs = sinceStart();
        clearTimeout(timeout);
        if (wantsPaint) {
          paintTimer = setTimeout(finish, paintWaitMs);
        } else {
          finish();
        }
      }
      const painted = paint === null && log.match(/\[Frame\] first paint: (\S+) after (\d+) ms\n/);
      if (painted) {
        paint = { ms: sinceStart(), screen: painted[1], coreMs: Number(painted[2]) };
        if (readyMs !== null) finish();
      }
    });
    child.on("exit", () => {
      clearInterval(sampler);
      clearTimeout(paintTimer);
      if (readyMs !== null) resolve({ readyMs, peakKb, paint });
    });
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = { quillon: [], bare: [] };
for (let i = 0; i < rounds; i++) {
  for (const name of i % 2 === 0 ? ["quillon", "bare"] : ["bare", "quillon"]) {
    results[name].push(await measure(programs[name], name === "quillon"));
  }
}
const summary = {};
for (const name of Object.keys(results)) {
  const paints = results[name].map((r) => r.paint).filter((p) => p !== null);
  summary[name] = {
    readyMs: median(results[name].map((r) => r.readyMs)),
    peakMiB: median(results[name].map((r) => r.peakKb)) / 1024,
    // Only when every round painted: a median over some rounds would flatter.
    paint:
      paints.length === rounds && rounds > 0
        ? {
            ms: median(paints.map((p) => p.ms)),
            coreMs: median(paints.map((p) => p.coreMs)),
            screens: [...new Set(paints.map((p) => p.screen))].join(", "),
          }
        : null,
  };
  const s = summary[name];
  const painted =
    name !== "quillon"
      ? ""
      : s.paint
        ? `, first painted screen ${s.paint.ms.toFixed(0)} ms (${s.paint.screens}; ${s.paint.coreMs.toFixed(0)} ms after the core started)`
        : `, first painted screen not reported (painted in ${paints.length} of ${rounds} rounds)`;
  console.log(
    `${name.padEnd(8)} first script ${s.readyMs.toFixed(0)} ms${painted}, peak memory ${s.peakMiB.toFixed(1)} MiB (median of ${rounds})`,
  );
}
const paintRatio = summary.quillon.paint ? (summary.quillon.paint.ms / summary.bare.readyMs).toFixed(2) : "n/a";
console.log(
  `ratio quillon/bare: start-up ${(summary.quillon.readyMs / summary.bare.readyMs).toFixed(2)}, ` +
    `first painted screen ${paintRatio} (against the bare first script), ` +
    `memory ${(summary.quillon.peakMiB / summary.bare.peakMiB).toFixed(2)}`,
);
