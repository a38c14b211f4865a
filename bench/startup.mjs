// Measures, side by side and interleaved, the time from process start to the
// page's first message to the host ("[Quillon] page connected" on stderr) and the
// peak resident memory of the whole process tree (web and network processes
// included), for the program and for a bare WebKitGTK window showing the same
// page. Prints the medians and the two ratios program / bare.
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

function measure([path, args]) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(path, args, { stdio: ["ignore", "ignore", "pipe"] });
    let readyMs = null;
    let peakKb = 0;
    const sampler = setInterval(() => {
      peakKb = Math.max(peakKb, treeRssKb(child.pid));
    }, 10);
    const timeout = setTimeout(() => reject(new Error(`${path} never connected`)), 30000);
    child.stderr.on("data", (chunk) => {
      if (readyMs === null && chunk.toString().includes("[Quillon] page connected")) {
        readyMs = Number(process.hrtime.bigint() - started) / 1e6;
        clearTimeout(timeout);
        // Memory keeps rising while the page settles: sample one more second.
        setTimeout(() => {
          clearInterval(sampler);
          child.kill("SIGTERM");
        }, 1000);
      }
    });
    child.on("exit", () => {
      clearInterval(sampler);
      if (readyMs !== null) resolve({ readyMs, peakKb });
    });
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = { quillon: [], bare: [] };
for (let i = 0; i < rounds; i++) {
  for (const name of i % 2 === 0 ? ["quillon", "bare"] : ["bare", "quillon"]) {
    results[name].push(await measure(programs[name]));
  }
}
const summary = {};
for (const name of Object.keys(results)) {
  summary[name] = {
    readyMs: median(results[name].map((r) => r.readyMs)),
    peakMiB: median(results[name].map((r) => r.peakKb)) / 1024,
  };
  console.log(
    `${name.padEnd(8)} first script ${summary[name].readyMs.toFixed(0)} ms, peak memory ${summary[name].peakMiB.toFixed(1)} MiB (median of ${rounds})`,
  );
}
console.log(`ratio quillon/bare: start-up ${(summary.quillon.readyMs / summary.bare.readyMs).toFixed(2)}, memory ${(summary.quillon.peakMiB / summary.bare.peakMiB).toFixed(2)}`);
