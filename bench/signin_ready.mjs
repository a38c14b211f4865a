// Measures, side by side and interleaved, the time from launch to a sign-in card a
// person can use — the "Sign in to Quillon" card shown with its fonts, the focus in its
// e-mail field, and a typed key landing there — against the bare WebKitGTK window's
// first script on the same page (the start-up benchmark's floor). The program is
// launched and watched through WebKitWebDriver (started before the clock runs), so its
// figure carries the driver's launch as well: the ratio errs against the program.
// Prints the medians and the ratio program / bare.
import { spawn } from "node:child_process";
import { Session, startDriver, waitFor } from "../tests/e2e/webdriver.mjs";

const rounds = Number(process.argv[2] ?? 5);
// Another build's folder may be named, e.g. for a release build.
const build = process.env.QUILLON_BUILD ?? "build";
const binary = `${build}/bin/quillon`;

// True once the card is shown with its fonts and its e-mail field holds the focus.
const READY = `
  const card = [...document.querySelectorAll("section[aria-labelledby]")].find((section) =>
    document.getElementById(section.getAttribute("aria-labelledby"))?.textContent.trim() === "Sign in to Quillon");
  const field = document.activeElement;
  return !!card && card.getClientRects().length > 0 && document.fonts.status === "loaded" &&
    !!field && card.contains(field) && field.getAttribute("autocomplete") === "email";
`;

async function quillonReadyMs() {
  const driver = await startDriver();
  try {
    const started = process.hrtime.bigint();
    const session = await Session.start(driver, binary);
    await waitFor(() => session.execute(READY).catch(() => false), { what: "the sign-in card", intervalMs: 10, timeoutMs: 30000 });
    // A key typed now lands in the field.
    await session.call("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "q" }, { type: "keyUp", value: "q" }] }],
    });
    await waitFor(() => session.execute("return document.activeElement.value === 'q';"), {
      what: "the typed key",
      intervalMs: 10,
    });
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    await session.end();
    return ms;
  } finally {
    driver.stop();
  }
}

function bareReadyMs() {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(`${build}/bench/bare-webview`, ["ui/dist"], { stdio: ["ignore", "ignore", "pipe"] });
    let log = "";
    let readyMs = null;
    const timeout = setTimeout(() => reject(new Error("the bare window never connected")), 30000);
    child.stderr.on("data", (chunk) => {
      log += chunk.toString();
      if (readyMs === null && log.includes("[Quillon] page connected")) {
        readyMs = Number(process.hrtime.bigint() - started) / 1e6;
        clearTimeout(timeout);
        child.kill("SIGTERM");
      }
    });
    child.on("exit", () => (readyMs === null ? reject(new Error("the bare window ended early")) : resolve(readyMs)));
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = { quillon: [], bare: [] };
for (let i = 0; i < rounds; i++) {
  for (const name of i % 2 === 0 ? ["quillon", "bare"] : ["bare", "quillon"]) {
    results[name].push(name === "quillon" ? await quillonReadyMs() : await bareReadyMs());
  }
}
const quillon = median(results.quillon);
const bare = median(results.bare);
console.log(`quillon  launch to a usable sign-in card ${quillon.toFixed(0)} ms (median of ${rounds})`);
console.log(`bare     launch to the first script ${bare.toFixed(0)} ms (median of ${rounds})`);
console.log(`ratio quillon/bare: sign-in card ${(quillon / bare).toFixed(2)}`);
