// `make run` (scripts/run) owns what it starts. However it ends — the window killed,
// Ctrl+C, its terminal gone, the script killed outright, or stopped while it runs its
// own screen — no stand-in, program or screen of that run is left, and (unless the
// script itself was killed) its work folder is gone too.
//
// Every process of a run carries a tag in its environment, so the check finds that
// run's processes and nobody else's.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, test } from "node:test";
import assert from "node:assert/strict";

const root = new URL("../..", import.meta.url).pathname;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(condition, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Settles with the promise, or fails after `ms` without leaving a timer behind.
async function within(promise, ms, what = () => "timed out") {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(what())), ms);
  });
  try {
    return await Promise.race([promise, expired]);
  } finally {
    clearTimeout(timer);
  }
}

// The processes whose environment carries the run's tag: pid and program name.
function taggedProcesses(tag) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environment = readFileSync(`/proc/${entry}/environ`, "latin1");
      if (environment.split("\0").includes(`QUILLON_RUN_TAG=${tag}`)) {
        found.push({ pid: Number(entry), name: readFileSync(`/proc/${entry}/comm`, "utf8").trim() });
      }
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

function windowId(display) {
  try {
    const tree = execFileSync("xwininfo", ["-root", "-tree"], { env: { ...process.env, DISPLAY: display } }).toString();
    const line = tree.split("\n").find((each) => each.includes('"Quillon"'));
    return line ? line.trim().split(/\s+/)[0] : null;
  } catch {
    return null;
  }
}

// Starts scripts/run in a process group of its own, as a terminal would, and waits for its window.
async function startRun({ tag, tmp, withDisplay }) {
  const env = { ...process.env, QUILLON_RUN_TAG: tag, TMPDIR: tmp };
  if (!withDisplay) delete env.DISPLAY;
  const script = spawn(join(root, "scripts/run"), [], { cwd: root, env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  script.stdout.on("data", (chunk) => (output += chunk));
  script.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => script.on("exit", (code, signal) => resolve({ code, signal })));
  await until(() => output.includes("starting Quillon"), 30_000, `scripts/run to start the stand-ins:\n${output}`);
  const display = withDisplay ? process.env.DISPLAY : output.match(/virtual screen (:\d+)/)?.[1];
  assert.ok(display, output);
  const window = await until(() => windowId(display), 60_000, `the window:\n${output}`);
  const names = taggedProcesses(tag).map((each) => each.name);
  for (const expected of ["deriv-sandbox", "quillon-service", "quillon"]) assert.ok(names.includes(expected), names.join(" "));
  return { script, exited, display, window, output: () => output };
}

const endings = [
  {
    name: "the window is killed",
    withDisplay: true,
    // The window found first may be one GTK replaces while mapping; kill whichever
    // "Quillon" window is there until the run ends.
    end: async (run) => {
      for (let attempt = 0; attempt < 10; attempt++) {
        const id = windowId(run.display) ?? run.window;
        try {
          execFileSync("xkill", ["-id", id], { env: { ...process.env, DISPLAY: run.display }, stdio: "ignore" });
        } catch {
          // gone meanwhile: look again
        }
        if (await within(run.exited, 3000).then(() => true, () => false)) return;
      }
      assert.fail(`the window could not be killed:\n${run.output()}`);
    },
  },
  { name: "Ctrl+C in its terminal", withDisplay: true, end: (run) => process.kill(-run.script.pid, "SIGINT") },
  { name: "its terminal closes", withDisplay: true, end: (run) => process.kill(run.script.pid, "SIGHUP") },
  { name: "the script is killed outright", withDisplay: true, killed: true, end: (run) => process.kill(run.script.pid, "SIGKILL") },
  { name: "it is stopped while running its own screen", withDisplay: false, end: (run) => process.kill(run.script.pid, "SIGTERM") },
];

describe("make run", () => {
  for (const ending of endings) {
    test(`leaves nothing running when ${ending.name}`, async () => {
      const tag = `run-${process.pid}-${Date.now()}`;
      const tmp = mkdtempSync(join(tmpdir(), "quillon-run-test-"));
      try {
        const run = await startRun({ tag, tmp, withDisplay: ending.withDisplay });
        await ending.end(run);
        await within(run.exited, 60_000, () => `scripts/run did not end:\n${run.output()}`);
        await until(() => taggedProcesses(tag).length === 0, 15_000, "the run's processes to end").catch(() => {
          assert.fail(`left running: ${JSON.stringify(taggedProcesses(tag))}\n${run.output()}`);
        });
        if (!ending.killed) assert.deepEqual(readdirSync(tmp), [], "the work folder is removed");
      } finally {
        for (const each of taggedProcesses(tag)) {
          try {
            process.kill(each.pid, "SIGKILL");
          } catch {
            // already gone
          }
        }
        rmSync(tmp, { recursive: true, force: true });
      }
    });
  }
});
