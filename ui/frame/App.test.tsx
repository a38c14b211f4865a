import { options, render, type VNode } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { App } from "./App";
import { STALE_TITLE, PULSE_MS } from "./AccountPill";
import { DEMO_BROKER, FakeCore, MAIN_FRAME, TRADER_SESSION } from "./fakeCore";

const core = new FakeCore();
core.answer("core.about", { name: "Quillon", version: "0.3.0", platform: "linux" });
const root = document.createElement("div");
document.body.append(root);

// Every test starts from a signed-in trader on the Dashboard, with nothing else published.
async function showFrame(broker: object = {}, service: object = {}) {
  await core.publish("frame", MAIN_FRAME);
  await core.publish("serviceSession", { ...TRADER_SESSION, ...service });
  await core.publish("brokerSession", { ...DEMO_BROKER, ...broker });
}

beforeAll(async () => {
  for (const name of ["support", "update", "trade"]) await core.publish(name, null);
});
beforeEach(async () => {
  await act(() => render(<App />, root));
});
afterEach(async () => {
  await act(() => render(null, root));
  for (const name of ["frame", "serviceSession", "brokerSession", "support", "update", "trade"]) await core.publish(name, null);
  core.clear();
  vi.useRealTimers();
});

const all = <T extends Element = HTMLElement>(selector: string) => [...root.querySelectorAll<T & HTMLElement>(selector)];
/** The accessible name the way the frame gives it: aria-label, else the text. */
const nameOf = (el: Element) => (el.getAttribute("aria-label") ?? el.textContent ?? "").trim();
function button(name: string | RegExp): HTMLButtonElement {
  const found = all<HTMLButtonElement>("button").find((b) => (typeof name === "string" ? nameOf(b) === name : name.test(nameOf(b))));
  if (!found) throw new Error(`no button ${name} among ${all("button").map(nameOf).join(" | ")}`);
  return found;
}
/** A labelled region's accessible name: its aria-label, else the text of the element that labels it. */
const regionName = (el: Element) =>
  el.getAttribute("aria-label") ?? document.getElementById(el.getAttribute("aria-labelledby") ?? "")?.textContent ?? "";
const region = (name: string) => all('[role="region"]').find((el) => el.getAttribute("aria-label") === name) ?? null;
const click = (el: HTMLElement) =>
  act(() => {
    el.click();
  });
const key = (el: Element, key: string, shiftKey = false) =>
  act(() => {
    el.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true }));
  });
const title = () => root.querySelector(".topbar__title")?.textContent;

describe("the gate", () => {
  // First in the file: the first screen's paint is reported once per page.
  test("shows nothing until frame, service and broker sessions are known, then reports the first painted screen once", async () => {
    await core.publish("frame", { screen: "signIn", main: null, termsError: null });
    await core.publish("serviceSession", { ...TRADER_SESSION, user: null });
    expect(root.innerHTML).toBe("");
    await core.publish("brokerSession", DEMO_BROKER);
    expect(root.querySelector("h1")!.textContent).toBe("Sign in to Quillon");
    await vi.waitFor(() => expect(core.paramsOf("frame.painted")).toEqual([{ screen: "signIn" }]));
    await core.publish("frame", { screen: "terms", main: null, termsError: null });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(core.paramsOf("frame.painted")).toHaveLength(1);
  });

  test.each([
    [{ screen: "blank", main: null }, null],
    [{ screen: "surprise", main: null }, null],
    [{ screen: "signIn", main: null }, "Sign in to Quillon"],
    [{ screen: "admin", main: null }, "Administration"],
    [{ screen: "suspended", main: null }, "Account suspended"],
    [{ screen: "terms", main: null }, "Terms and Conditions"],
    [{ screen: "termsUnavailable", main: null, termsError: "Could not load" }, "Terms and Conditions"],
    [{ screen: "main", main: "restoring" }, "Connecting to Deriv"],
    [{ screen: "main", main: null }, "Connecting to Deriv"],
  ])("the route of %j", async (frame, name) => {
    await showFrame();
    await core.publish("frame", frame);
    // The gate's cards are labelled sections (by their heading); the toasts' region is always there.
    const shown = all('[role="region"], section[aria-label], section[aria-labelledby]')
      .map(regionName)
      .filter((shownName) => shownName !== "Notifications");
    expect(shown).toEqual(name ? [name] : []);
    expect(root.querySelector("nav")).toBeNull();
  });

  test("the connect route shows the connect screen with the toasts over it; the frame route the navigation", async () => {
    await showFrame({ auth: null, toasts: [{ id: 1, msg: "Connection lost", kind: "bad", sound: false }] });
    await core.publish("frame", { screen: "main", main: "connect", termsError: null });
    expect(root.querySelector("h1")!.textContent).toBe("Connect your Deriv account");
    expect(region("Notifications")!.textContent).toContain("Connection lost");
    await core.publish("frame", MAIN_FRAME);
    expect(root.querySelector("nav")!.getAttribute("aria-label")).toBe("Main navigation");
    expect(region("Notifications")!.textContent).toContain("Connection lost");
  });
});

describe("navigation", () => {
  test("every click sets nav, the last one before the snapshot too; the current item is marked", async () => {
    await showFrame();
    expect(title()).toBe("Dashboard");
    expect(button("Dashboard").getAttribute("aria-current")).toBe("page");
    // Trade, then back to Dashboard before the core's snapshot for Trade has come.
    await click(button("Trade"));
    await click(button("Dashboard"));
    expect(core.paramsOf("broker.setNav")).toEqual([{ page: "trade" }, { page: "dashboard" }]);
    await core.publish("brokerSession", { ...DEMO_BROKER, nav: "positions" });
    expect(title()).toBe("Positions");
    expect(all('[aria-current="page"]').map(nameOf)).toEqual(["Positions"]);
    expect(button("Positions").classList.contains("active")).toBe(true);
  });

  test("an unknown nav shows the Dashboard", async () => {
    await showFrame({ nav: "settings" });
    expect(title()).toBe("Dashboard");
    expect(region("Dashboard")).not.toBeNull();
    expect(all('[aria-current="page"]').map(nameOf)).toEqual(["Dashboard"]);
  });

  test("the Dashboard and the Trade screen stay mounted; the others mount only while shown", async () => {
    await showFrame();
    const dashboard = region("Dashboard")!;
    await core.publish("brokerSession", { ...DEMO_BROKER, nav: "positions" });
    const trade = region("Positions")!;
    expect(trade.closest<HTMLElement>(".page")!.hidden).toBe(false);
    await core.publish("brokerSession", { ...DEMO_BROKER, nav: "charts" });
    expect(region("Charts")).not.toBeNull();
    expect(dashboard.isConnected && dashboard.closest<HTMLElement>(".page")!.hidden).toBe(true);
    expect(trade.isConnected && trade.closest<HTMLElement>(".page")!.hidden).toBe(true);
    await core.publish("brokerSession", { ...DEMO_BROKER, nav: "trade" });
    expect(region("Charts")).toBeNull();
    expect(region("Trade")).toBe(trade);
    await core.publish("brokerSession", { ...DEMO_BROKER, nav: "dashboard" });
    expect(region("Dashboard")).toBe(dashboard);
    expect(dashboard.querySelector('[aria-label="Deep links received"]')).not.toBeNull();
  });
});

describe("the account pills", () => {
  const pills = () => all(".account-pill");
  const pill = (word: string) => pills().find((el) => nameOf(el).startsWith(`${word} account`))!;

  test("real and demo pills with their balances; the active one on; only the accounts that exist", async () => {
    await showFrame();
    expect(pills().map(nameOf)).toEqual(["Real account $1,234.50", "Demo account $10,000.00"]);
    expect(pills().map((el) => el.textContent)).toEqual(["Real · $1,234.50", "Demo · $10,000.00"]);
    expect(pills().map((el) => el.getAttribute("aria-pressed"))).toEqual(["true", "false"]);
    await core.publish("brokerSession", {
      ...DEMO_BROKER,
      auth: { ...DEMO_BROKER.auth, account_list: [DEMO_BROKER.auth.account_list[1], { loginid: 5 }] },
    });
    expect(pills().map(nameOf)).toEqual(["Demo account $10,000.00"]);
    await core.publish("brokerSession", { ...DEMO_BROKER, auth: { ...DEMO_BROKER.auth, account_list: "none" } });
    expect(pills()).toEqual([]);
  });

  test("a placeholder while the balance is unknown or not a number", async () => {
    await showFrame({ balances: { CR1234567: { balance: "1234.5" } } });
    expect(pills().map(nameOf)).toEqual(["Real account Loading balance", "Demo account Loading balance"]);
    expect(pill("Real").querySelector('.shimmer[aria-label="Loading balance"]')).not.toBeNull();
  });

  test("the active pill's click sends nothing; the other's switches", async () => {
    await showFrame();
    await click(pill("Real"));
    expect(core.methods()).toEqual([]);
    await click(pill("Demo"));
    expect(core.paramsOf("broker.switchAccount")).toEqual([{ loginid: "VRTC123" }]);
  });

  test("a pulse for each new value of an account, none for the first value or a switch", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await showFrame({ balances: {} });
    const withBalances = (real: number, demo: number, activeLogin = "CR1234567") =>
      core.publish("brokerSession", {
        ...DEMO_BROKER,
        activeLogin,
        balances: { CR1234567: { balance: real }, VRTC123: { balance: demo } },
      });
    const pulsing = () => pills().filter((el) => el.classList.contains("pulse")).map((el) => nameOf(el).split(" ")[0]);
    await withBalances(100, 200);
    expect(pulsing()).toEqual([]);
    await withBalances(100, 200, "VRTC123");
    expect(pulsing()).toEqual([]);
    expect(pills().map((el) => el.classList.contains("on"))).toEqual([false, true]);
    await withBalances(100, 250, "VRTC123");
    expect(pulsing()).toEqual(["Demo"]);
    await act(() => {
      vi.advanceTimersByTime(PULSE_MS - 1);
    });
    expect(pulsing()).toEqual(["Demo"]);
    await act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(pulsing()).toEqual([]);
    await withBalances(100.001, 250, "VRTC123"); // the same text: no pulse
    expect(pulsing()).toEqual([]);
  });

  test("not live: dimmed with the last balances and a tooltip", async () => {
    await showFrame({ connectionState: "degraded" });
    expect(pills().map((el) => [el.classList.contains("stale"), el.title, nameOf(el)])).toEqual([
      [true, STALE_TITLE, "Real account $1,234.50"],
      [true, STALE_TITLE, "Demo account $10,000.00"],
    ]);
  });
});

describe("the sidebar", () => {
  test.each([
    [{ connectionState: "online" }, "Deriv connected CR12*****67"],
    [{ connectionState: "degraded" }, "Degraded connection…"],
    [{ connectionState: "offline", hasEverConnected: true }, "Reconnecting…"],
    [{ connectionState: "offline", hasEverConnected: false }, "Connecting to Deriv…"],
  ])("the connection line of %j", async (broker, line) => {
    await showFrame(broker);
    expect(root.querySelector('[aria-label="Deriv connection"]')!.textContent!.trim()).toBe(line);
  });

  test("badges say what they count, and a count of 0 shows none", async () => {
    await showFrame();
    expect(all(".nav-item .badge, .nav-item .nav-dot")).toEqual([]);
    await core.publish("support", { unreadCount: 12, muted: false });
    await showFrame({ anyLiveSession: true }, { account: { ...TRADER_SESSION.account, broadcasts: [{ id: 1 }, { id: 2 }] } });
    const badges = all(".nav-item").flatMap((item) => {
      const badge = item.querySelector(".badge, .nav-dot");
      const words = document.getElementById(item.getAttribute("aria-describedby") ?? "")?.textContent;
      return badge ? [[nameOf(item), badge.querySelector('[aria-hidden="true"]')!.textContent, words]] : [];
    });
    expect(badges).toEqual([
      ["Dashboard", "2", "2 announcements"],
      ["Positions", "●", "A live session is running"],
      ["Support", "12", "12 unread messages"],
    ]);
    await core.publish("support", { unreadCount: 0 });
    expect(all(".nav-item .badge").map((el) => el.title)).toEqual(["2 announcements"]);
  });

  test("the version line, and Join Telegram through the core", async () => {
    await showFrame();
    await vi.waitFor(() => expect(root.querySelector(".sidebar__version")!.textContent).toBe("v0.3.0"));
    await click(button("Join Telegram"));
    expect(core.methods()).toEqual(["app.openTelegram"]);
  });

  test("the drawer opens from the menu button and closes on Escape (focus back), the overlay or a navigation", async () => {
    await showFrame();
    const menu = button("Open navigation menu");
    const sidebar = root.querySelector("nav")!;
    await click(menu);
    expect([sidebar.classList.contains("open"), menu.getAttribute("aria-expanded")]).toEqual([true, "true"]);
    expect(document.activeElement).toBe(button("Dashboard"));
    await key(document.activeElement!, "Escape");
    expect(sidebar.classList.contains("open")).toBe(false);
    expect(document.activeElement).toBe(menu);
    await click(menu);
    await click(root.querySelector<HTMLElement>(".drawer-overlay")!);
    expect(sidebar.classList.contains("open")).toBe(false);
    await click(menu);
    await click(button("Charts"));
    expect(sidebar.classList.contains("open")).toBe(false);
  });
});

describe("the top bar", () => {
  test("the theme button shows the other theme's icon and switches", async () => {
    await showFrame();
    expect(button("Toggle theme").querySelector(".ti-sun")).not.toBeNull();
    await click(button("Toggle theme"));
    await core.publish("brokerSession", { ...DEMO_BROKER, theme: "light" });
    expect(button("Toggle theme").querySelector(".ti-moon")).not.toBeNull();
    await click(button("Toggle theme"));
    expect(core.paramsOf("broker.setTheme")).toEqual([{ theme: "light" }, { theme: "dark" }]);
  });

  test("the avatar menu: initials, the header, arrow keys, Escape back to the button, Account", async () => {
    await showFrame();
    const avatar = button("Open account menu");
    expect([avatar.textContent, avatar.title]).toEqual(["TQ", "Account & settings"]);
    await click(avatar);
    const menu = root.querySelector('[role="menu"]')!;
    expect(menu.querySelector(".menu__header")!.textContent).toBe("TQTrader Quillontrader@quillon.local");
    const items = [...menu.querySelectorAll<HTMLElement>('[role="menuitem"]')];
    expect(items.map(nameOf)).toEqual(["Account", "Log out"]);
    expect(document.activeElement).toBe(items[0]);
    await key(items[0], "ArrowDown");
    expect(document.activeElement).toBe(items[1]);
    await key(items[1], "ArrowDown");
    expect(document.activeElement).toBe(items[0]);
    await key(items[0], "ArrowUp");
    expect(document.activeElement).toBe(items[1]);
    await key(items[1], "Escape");
    expect(root.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(avatar);

    await click(avatar);
    await act(() => {
      document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(root.querySelector('[role="menu"]')).toBeNull();
    await click(avatar);
    await click(button("Account"));
    expect(core.paramsOf("broker.setNav")).toEqual([{ page: "account" }]);
  });

  test("initials fall back to the login id without a name", async () => {
    await showFrame({}, { user: { ...TRADER_SESSION.user, name: null } });
    expect(button("Open account menu").textContent).toBe("CR");
  });

  test("Log out? opens on No, cancel, keeps Tab inside, makes the rest inert; Escape cancels, Yes logs out", async () => {
    await showFrame();
    const avatar = button("Open account menu");
    await click(avatar);
    await click(button("Log out"));
    const dialog = root.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)!.textContent).toBe("Log out?");
    expect(document.activeElement).toBe(button("No, cancel"));
    expect(root.querySelector("nav")!.closest("[inert]")).not.toBeNull();
    expect(dialog.closest("[inert]")).toBeNull();
    await key(button("No, cancel"), "Tab", true);
    expect(document.activeElement).toBe(button("Yes, log out"));
    await key(button("Yes, log out"), "Tab");
    expect(document.activeElement).toBe(button("No, cancel"));
    await key(dialog, "Escape");
    expect(root.querySelector('[role="dialog"]')).toBeNull();
    expect(root.querySelectorAll("[inert]")).toHaveLength(0);
    expect(document.activeElement).toBe(avatar);

    await click(avatar);
    await click(button("Log out"));
    await act(() => {
      root.querySelector(".backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(root.querySelector('[role="dialog"]')).toBeNull();
    expect(core.methods()).toEqual([]);

    await click(avatar);
    await click(button("Log out"));
    await click(button("Yes, log out"));
    expect(core.methods()).toEqual(["serviceSession.logout"]);
    expect(root.querySelector('[role="dialog"]')).toBeNull();
  });
});

describe("banners and the batch question", () => {
  test("the update banner: none until published; Download and Dismiss through the core, a failure only logged", async () => {
    await showFrame();
    expect(region("Update")).toBeNull();
    await core.publish("update", { version: "0.4.0", download_url: null, release_url: null });
    expect(region("Update")!.querySelector(".banner__text")!.textContent).toBe("Quillon v0.4.0 is available.");
    expect(button("Download").disabled).toBe(true);
    await core.publish("update", { version: "0.4.0", download_url: "https://quillon.local/d", release_url: null });
    core.answer("updates.download", () => ({ ok: false, error: { message: "Unknown method", code: "NotFound" } }));
    await click(button("Download"));
    await click(button("Dismiss"));
    await vi.waitFor(() => expect(core.paramsOf("app.log")).toEqual([{ level: "warn", message: "updates.download failed: Unknown method" }]));
    expect(core.methods()).toEqual(["updates.download", "updates.dismiss"]);
    expect(region("Update")).not.toBeNull();
  });

  test("an administrator viewing as the user: the violet banner and Return to Admin", async () => {
    await showFrame({}, { impersonating: { adminUser: { id: 1, name: null, email: "admin@quillon.local", role: "admin" } } });
    expect(region("Viewing as a user")!.querySelector(".banner__text")!.textContent).toBe(
      "Viewing as Trader Quillon — you are logged in as admin admin@quillon.local",
    );
    await click(button("Return to Admin"));
    expect(core.methods()).toEqual(["serviceSession.stopImpersonating"]);
  });

  test("the mid-batch question as an alert dialog over the frame: Cancel first, OK closes the trades", async () => {
    await showFrame();
    await core.publish("trade", { question: { message: "Close the open trades of this batch?" } });
    const dialog = root.querySelector('[role="alertdialog"]')!;
    expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)!.textContent).toBe("Close the open trades of this batch?");
    expect(document.activeElement).toBe(button("Cancel"));
    await click(button("OK"));
    await click(button("Cancel"));
    expect(core.paramsOf("trade.answerMidBatch")).toEqual([{ close: true }, { close: false }]);
    await core.publish("trade", { question: null });
    expect(root.querySelector('[role="alertdialog"]')).toBeNull();
  });

  test("a trade snapshot renders the question alone, not the frame and its pages", async () => {
    await showFrame();
    const rendered: string[] = [];
    const previous = options.diffed;
    options.diffed = (vnode: VNode) => {
      if (typeof vnode.type === "function") rendered.push(vnode.type.name);
      previous?.(vnode);
    };
    try {
      await core.publish("trade", { question: null, price: 1 });
      await core.publish("trade", { question: { message: "Close the open trades of this batch?" } });
    } finally {
      options.diffed = previous;
    }
    expect(rendered).toContain("BatchQuestion");
    expect(rendered).not.toContain("MainFrame");
    expect(root.querySelector('[role="alertdialog"]')).not.toBeNull();
  });
});
