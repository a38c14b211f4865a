// Start-up with a stored sign-in: the time from process start to the service session
// being ready ("[Quillon] service session ready, signed in" on stderr: the token read
// back from the secure store and the first account state answered by the service
// stand-in on loopback), beside the time to the page's first message to the host
// ("[Quillon] page connected"), in the same runs. Prints the medians and their ratio.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Session, startDriver } from "../tests/e2e/webdriver.mjs";

const rounds = Number(process.argv[2] ?? 5);
const password = "bench-pass-1234";
const dir = mkdtempSync(join(tmpdir(), "quillon-session-bench-"));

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

function measure() {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const since = () => Number(process.hrtime.bigint() - started) / 1e6;
    const child = spawn("build/bin/quillon", [], { stdio: ["ignore", "ignore", "pipe"] });
    const marks = {};
    const timeout = setTimeout(() => reject(new Error("quillon never became ready")), 30000);
    let text = "";
    child.stderr.on("data", (chunk) => {
      text += chunk;
      if (marks.page === undefined && text.includes("[Quillon] page connected")) marks.page = since();
      if (marks.ready === undefined && text.includes("[Quillon] service session ready, signed in")) marks.ready = since();
      if (text.includes("service session ready, signed out")) reject(new Error("the stored sign-in was not restored"));
      if (marks.page !== undefined && marks.ready !== undefined) {
        clearTimeout(timeout);
        child.kill("SIGTERM");
      }
    });
    child.on("exit", () => resolve(marks));
  });
}

const service = await startService();
try {
  const config = join(dir, "config.json");
  writeFileSync(config, JSON.stringify({ service_base_url: `${service.base}/api` }));
  process.env.QUILLON_CONFIG = config;
  // Sign in once through the page, so that every measured start has a stored sign-in.
  const driver = await startDriver();
  const session = await Session.start(driver, "build/bin/quillon");
  const signedIn = await session.executeAsync(
    "const done = arguments[1]; window.webkit.messageHandlers.quillon.postMessage({id: 1, method: 'serviceSession.login', params: arguments[0]}).then(done);",
    [{ email: "trader@quillon.local", password }],
  );
  await session.end();
  driver.stop();
  if (!signedIn?.ok) throw new Error(`sign-in failed: ${JSON.stringify(signedIn)}`);
  await new Promise((resolve) => setTimeout(resolve, 1000)); // the program ends before the next starts

  const results = [];
  for (let i = 0; i < rounds; i++) results.push(await measure());
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const page = median(results.map((r) => r.page));
  const ready = median(results.map((r) => r.ready));
  console.log(`first page message ${page.toFixed(0)} ms, service session ready (signed in) ${ready.toFixed(0)} ms (median of ${rounds})`);
  console.log(`ratio ready/page: ${(ready / page).toFixed(2)}`);
} finally {
  service.child.kill("SIGTERM");
  rmSync(dir, { recursive: true, force: true });
}
