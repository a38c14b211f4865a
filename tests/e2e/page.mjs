// What the end-to-end tests share: calls into the page and the core behind it, the
// stand-ins' control and service APIs, and elements found by role and accessible name,
// as assistive technology finds them (never by CSS class or DOM shape).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor } from "./webdriver.mjs";

const service = process.env.QUILLON_SERVICE;
const password = process.env.QUILLON_SERVICE_PASSWORD;

export function pageCall(session, method, params = {}) {
  return session.executeAsync(
    "const done = arguments[2]; window.webkit.messageHandlers.quillon.postMessage({id: 1, method: arguments[0], params: arguments[1]}).then(done, (e) => done({thrown: String(e)}));",
    [method, params],
  );
}
export async function ok(session, method, params) {
  const answer = await pageCall(session, method, params);
  assert.equal(answer.ok, true, `${method}: ${JSON.stringify(answer)}`);
  return answer.value;
}

export async function control(base, action, body, method = "POST") {
  const response = await fetch(`${base}/_control/${action}`, {
    method,
    headers: body ? { "content-type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await response.json();
  assert.equal(response.ok, true, `${action}: ${JSON.stringify(json)}`);
  return json;
}

// The service's own API, as another client of the same user would call it.
export async function api(path, { token, body, method = body ? "POST" : "GET" } = {}) {
  const response = await fetch(`${service}/api${path}`, {
    method,
    headers: { ...(body ? { "content-type": "application/json" } : {}), ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await response.json();
  assert.equal(response.ok, true, `${path}: ${JSON.stringify(json)}`);
  return json;
}
export const apiToken = async (email) => (await api("/auth/login", { body: { email, password } })).token;
export async function acceptTerms(email) {
  const token = await apiToken(email);
  const terms = await api("/documents?key=terms", { token });
  await api("/documents/accept", { token, body: { version: terms.version } });
}
export async function setSuspended(email, suspended) {
  const admin = await apiToken("admin@quillon.local");
  const { users } = await api(`/admin/users?search=${encodeURIComponent(email)}`, { token: admin });
  const user = users.find((each) => each.email === email);
  await api("/admin/users/suspend", { token: admin, body: { user_id: user.id, suspended } });
}

// Elements by role and accessible name, as assistive technology finds them; visible ones only.
export const FIND = `
  const [role, name, what] = arguments;
  const implicit = { button: "button", navigation: "nav", heading: "h1, h2, h3", link: "a[href]", main: "main",
                     banner: "header", dialog: "dialog", table: "table", list: "ul, ol",
                     region: "section[aria-label], section[aria-labelledby]",
                     textbox: "input:not([type]), input[type=text], input[type=email], input[type=url], textarea",
                     radio: "input[type=radio]" };
  const all = [...document.querySelectorAll(\`[role="\${role}"]\${implicit[role] ? ", " + implicit[role] : ""}\`)]
    .filter((el) => !el.getAttribute("role") || el.getAttribute("role") === role);
  const label = (el) => {
    if (el.getAttribute("aria-label")) return el.getAttribute("aria-label");
    const by = el.getAttribute("aria-labelledby");
    if (by) return by.split(" ").map((id) => document.getElementById(id)?.textContent ?? "").join(" ");
    if (el.labels?.length) return el.labels[0].textContent;
    return el.textContent;
  };
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
  const hits = all.filter((el) => (what === "any" || shown(el)) && (name === null || label(el).trim() === name));
  if (what === "count") return hits.length;
  if (what === "names") return hits.map((el) => label(el).trim());
  if (what === "state") return hits.map((el) => ({ name: label(el).trim(), text: el.textContent.trim(),
      current: el.getAttribute("aria-current"), pressed: el.getAttribute("aria-pressed"), title: el.title,
      classes: el.className, expanded: el.getAttribute("aria-expanded"),
      checked: el.getAttribute("aria-checked") }));
  return hits;
`;
export const names = (session, role) => session.execute(FIND, [role, null, "names"]);
export const states = (session, role, name = null) => session.execute(FIND, [role, name, "state"]);
export async function byRole(session, role, name, timeoutMs = 15000) {
  // An element that leaves while it is handed back is stale; the next look finds what shows then.
  const look = async () =>
    (await session.execute(FIND, [role, name, "shown"]).catch((error) => {
      if (/stale element/i.test(error.message)) return [];
      throw error;
    }))[0];
  const found = await waitFor(look, {
    what: `${role} "${name}"`,
    timeoutMs,
  });
  return Object.values(found)[0];
}
/**
 * Signs `email` in on a freshly started program: waits until the service session is ready,
 * signs out whoever a stored session restored, signs in and waits for the main navigation.
 */
export async function signInFresh(session, email, password, timeoutMs = 30000) {
  const held = await waitFor(
    async () => {
      const state = await ok(session, "state.get", { name: "serviceSession" });
      return state?.ready ? state : null;
    },
    { what: "the service session", timeoutMs: 20000 },
  );
  if (held.user) await ok(session, "serviceSession.logout");
  await ok(session, "serviceSession.login", { email, password });
  await byRole(session, "navigation", "Main navigation", timeoutMs);
}

export const click = async (session, role, name) => session.call("POST", `/element/${await byRole(session, role, name)}/click`, {});
/** Opens a page from the main navigation and waits until its item is the current one, as a person waits to see it. */
export async function goTo(session, item) {
  await click(session, "button", item);
  await waitFor(async () => (await states(session, "button", item))[0]?.current === "page", { what: `${item} current` });
}
export const gone = (session, role, name) =>
  // Counted in the page: handing back the element itself could fail as stale while it leaves.
  waitFor(async () => (await session.execute(FIND, [role, name, "count"])) === 0, { what: `${role} "${name}" to go` });
export async function keys(session, ...values) {
  const actions = values.flatMap((value) =>
    Array.isArray(value)
      ? [...value.map((v) => ({ type: "keyDown", value: v })), ...[...value].reverse().map((v) => ({ type: "keyUp", value: v }))]
      : [{ type: "keyDown", value }, { type: "keyUp", value }],
  );
  await session.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await session.call("DELETE", "/actions");
}
export const focused = (session) =>
  session.execute(
    "const el = document.activeElement; return el ? { name: (el.getAttribute('aria-label') || el.textContent).trim(), outline: getComputedStyle(el).outlineStyle, visible: el.matches(':focus-visible') } : null;",
  );

/**
 * Screenshots of what shows now at 1280×800 and 980×640, in both themes switched by the top
 * bar's own "Toggle theme" button, into `folder` as `<name>-<w>x<h>-<theme>.png`; ends as it
 * began (theme and the 1280×800 window). `prepare` runs before each shot (e.g. opening a
 * menu, which a press on the theme button would close) and `tidy` after it.
 */
export async function themedShots(session, folder, name, { sizes = [[1280, 800], [980, 640]], prepare, tidy } = {}) {
  mkdirSync(folder, { recursive: true });
  const theme = () => session.execute("return document.documentElement.dataset.theme;");
  const first = await theme();
  for (const [width, height] of sizes) {
    await session.setWindowRect({ width, height });
    await waitFor(async () => (await session.execute("return window.innerWidth;")) <= width, { what: "the size" });
    for (let turn = 0; turn < 2; turn++) {
      await prepare?.();
      await painted(session);
      const png = await session.screenshot();
      writeFileSync(join(folder, `${name}-${width}x${height}-${await theme()}.png`), Buffer.from(png, "base64"));
      await tidy?.();
      const before = await theme();
      await click(session, "button", "Toggle theme");
      await waitFor(async () => (await theme()) !== before, { what: "the other theme" });
    }
  }
  assert.equal(await theme(), first);
  await session.setWindowRect({ width: 1280, height: 800 });
}

/** Every file below a folder, for the checks that no secret reached the disk. */
export function filesUnder(folder) {
  const out = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    const stat = statSync(path, { throwIfNoEntry: false });
    if (stat?.isDirectory()) out.push(...filesUnder(path));
    else if (stat?.isFile()) out.push(path);
  }
  return out;
}

/** Resolves once transitions are over and two frames are drawn, so a screenshot shows the page as it is now. */
export async function painted(session) {
  await session.executeAsync(`
    const done = arguments[0];
    const running = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity);
    Promise.all(running.map((a) => a.finished.catch(() => null)))
      .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`);
  await new Promise((resolve) => setTimeout(resolve, 200));
}

/**
 * Screenshots `<folder>/<name>-<W>x<H>-<theme>.png` at 1280×800 and 980×640 in both themes, switched
 * as the theme button does (the page re-applies the stored theme on its own, so a theme set on the
 * page alone does not hold); it ends in the dark theme at 1280×800.
 */
export async function shootBoth(session, folder, name) {
  mkdirSync(folder, { recursive: true });
  for (const [width, height] of [
    [1280, 800],
    [980, 640],
  ]) {
    await session.setWindowRect({ width, height });
    await waitFor(async () => (await session.execute("return window.innerWidth;")) <= width, { what: "the size" });
    for (const theme of ["dark", "light"]) {
      await setTheme(session, theme);
      await painted(session);
      const png = await session.screenshot();
      writeFileSync(join(folder, `${name}-${width}x${height}-${theme}.png`), Buffer.from(png, "base64"));
    }
  }
  await setTheme(session, "dark");
  await session.setWindowRect({ width: 1280, height: 800 });
}
async function setTheme(session, theme) {
  await ok(session, "broker.setTheme", { theme });
  await waitFor(async () => (await session.execute("return document.documentElement.dataset.theme;")) === theme, {
    what: `the ${theme} theme`,
  });
}

/**
 * Writes `quillon_*` keys into the program's local store through the core's own store
 * code, before the program starts (the store under XDG_DATA_HOME). A text value is stored
 * as it is, any other as its JSON text; null removes the key.
 */
export function seedStore(values) {
  const tool = new URL("../../build/bin/quillon-seed-store", import.meta.url).pathname;
  execFileSync(tool, [], { input: JSON.stringify(values) });
}
