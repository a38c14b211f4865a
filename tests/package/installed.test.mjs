// The installed program, unpacked from its packages into a scratch root (tests/package/run
// puts that root first on PATH and XDG_DATA_DIRS): its window carries the icon, it leaves
// the quillon: links to the package's desktop entry, and quillon-offline brings it up
// against its own stand-ins at the sign-in screen.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor } from "../e2e/webdriver.mjs";

const root = process.env.QUILLON_PACKAGE_ROOT;
const work = process.env.QUILLON_PACKAGE_WORK;

// The top-level X window of the program, by its class, with its properties.
function windowProperties() {
  const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
  const line = tree.split("\n").find((each) => each.includes('"Quillon": ("com.quillon.app" "com.quillon.app")'));
  if (!line) return null;
  const id = line.trim().split(/\s+/)[0];
  return execFileSync("xprop", ["-id", id], { encoding: "utf8" });
}

// Elements by role and accessible name, as assistive technology finds them.
const FIND = `
  const [role, name] = arguments;
  const implicit = { heading: "h1, h2, h3", region: "section[aria-label], section[aria-labelledby]" };
  const all = [...document.querySelectorAll(\`[role="\${role}"]\${implicit[role] ? ", " + implicit[role] : ""}\`)];
  const label = (el) => el.getAttribute("aria-label") ?? el.textContent;
  return all.some((el) => el.getClientRects().length > 0 && label(el).trim() === name);
`;

describe("the installed packages", () => {
  test("the program shows its icon and leaves the links to the installed entry", async () => {
    const driver = await startDriver(process.env);
    const session = await Session.start(driver, join(root, "usr/bin/quillon"));
    try {
      const properties = await waitFor(() => windowProperties(), { what: "the program's window" });
      assert.match(properties, /^_NET_WM_ICON\(CARDINAL\) = /m, "the window has an icon");
      assert.match(properties, /^WM_CLASS\(STRING\) = "com.quillon.app", "com.quillon.app"$/m);
    } finally {
      await session.end();
      driver.stop();
    }
    const perUser = join(work, "data/applications");
    assert.equal(existsSync(join(perUser, "quillon-handler.desktop")), false, "no per-user entry was written");
  });

  test("quillon-offline opens the program on its own stand-ins at the sign-in screen", async () => {
    const driver = await startDriver({ ...process.env, QUILLON_OFFLINE_DATA: join(work, "offline") });
    const session = await Session.start(driver, join(root, "usr/bin/quillon-offline"));
    try {
      await waitFor(() => session.execute(FIND, ["heading", "Sign in to Quillon"]), { what: "the sign-in screen", timeoutMs: 30000 });
    } finally {
      await session.end();
      driver.stop();
    }
    assert.ok(existsSync(join(work, "offline/service/service.db")), "the service stand-in keeps its data");
    assert.ok(existsSync(join(work, "offline/deriv/deriv-sandbox.db")), "the Deriv stand-in keeps its data");
  });
});
