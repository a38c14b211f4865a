// The support page in the real program against both stand-ins, as a new user made
// "demo" through the administration API, found by role and accessible name: the empty
// page and a contact channel handed to the desktop's opener; a conversation created and
// a message sent with Enter; a staff reply raising the sidebar's badge; replies and a
// rename; a refused send, an undelivered message and the contacts card going; the one
// pane at 150 % zoom; and screenshots of the page.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, programPid, startDriver, waitFor } from "./webdriver.mjs";
import { FIND, acceptTerms, api, apiToken, byRole, click, control, gone, keys, ok, pageCall, states, themedShots } from "./page.mjs";

const run = promisify(execFile);
const binary = process.env.QUILLON_BIN;
const service = process.env.QUILLON_SERVICE;
const password = process.env.QUILLON_SERVICE_PASSWORD;
const shots = process.env.QUILLON_SUPPORT_SHOTS ?? "/tmp/finishB-shots";
const work = process.env.QUILLON_E2E_WORK;
const shimDir = join(work, "support-opener-shim");
const openerLog = join(work, "support-opener.log");
const openedUrls = () => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : []);
const Enter = "\uE007";
const Control = "\uE009";
const email = `support-${Date.now()}@quillon.local`;
const defaultContacts = {
  telegram: "https://t.me/quillon_support",
  email: "mailto:support@quillon.local",
  whatsapp: "https://wa.me/10000000000",
};

describe("the support page", () => {
  let driver;
  let session;

  /** The user's conversations as staff see them. */
  const transcript = async () => (await control(service, `support?email=${encodeURIComponent(email)}`, null, "GET")).conversations;
  async function type(name, text) {
    const field = await byRole(session, "textbox", name);
    await session.call("POST", `/element/${field}/value`, { text });
  }
  const fieldValue = (name) =>
    session.execute("return [...document.querySelectorAll('textarea, input')].find((el) => el.getAttribute('aria-label') === arguments[0])?.value ?? null;", [name]);
  /** The articles of the message log: their names, bodies and ticks. */
  const articles = () =>
    session.execute(`return [...document.querySelectorAll('[role=log][aria-label=Messages] article')].map((a) => ({
      name: a.getAttribute('aria-label'), body: a.querySelector('.support-body')?.textContent ?? '',
      quote: a.querySelector('button[aria-label="Show quoted message"]')?.textContent ?? null,
      tick: a.querySelector('[role=img]')?.getAttribute('aria-label') ?? null }));`);
  const untilArticle = (test, what) =>
    waitFor(async () => (await articles()).find(test) ?? null, { what, timeoutMs: 15000 });
  /** Presses "Reply" on the newest message with this body. */
  async function replyTo(body) {
    const button = await session.execute(
      "const hit = [...document.querySelectorAll('[role=log] article')].filter((a) => a.querySelector('.support-body')?.textContent === arguments[0]).pop(); return hit?.querySelector('button[aria-label=Reply]') ?? null;",
      [body],
    );
    await session.call("POST", `/element/${Object.values(button)[0]}/click`, {});
    await byRole(session, "button", "Cancel reply");
  }
  const supportBadge = () => session.execute("return document.getElementById('badge-support')?.textContent ?? null;");
  const nav = async (label) => {
    const button = await session.execute(
      "return [...document.querySelector('nav[aria-label=\"Main navigation\"]').querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === arguments[0]);",
      [label],
    );
    await session.call("POST", `/element/${Object.values(button)[0]}/click`, {});
  };
  // By keyboard: under the frame's zoom WebDriver's pointer lands off the element it aims at.
  async function press(role, name) {
    await byRole(session, role, name);
    await session.execute(`const hits = (function () { ${FIND} }).apply(null, arguments); hits[0].focus();`, [role, name, "shown"]);
    await keys(session, Enter);
  }
  async function hostKey(combo) {
    await run(process.env.X_WINDOW_BIN, ["key", String(programPid(driver.pid)), combo]);
  }

  before(async () => {
    // A new user, made "demo" by an administrator, with the terms accepted.
    await api("/auth/register", { body: { email, first_name: "Sam", last_name: "Helper", password } });
    const admin = await apiToken("admin@quillon.local");
    const { users } = await api(`/admin/users?search=${encodeURIComponent(email)}`, { token: admin });
    await api("/admin/users/role", { token: admin, body: { user_id: users.find((u) => u.email === email).id, role: "demo" } });
    await acceptTerms(email);
    await control(service, "contacts", defaultContacts);
    // Stands in for the desktop's URL opener: records what it is handed.
    mkdirSync(shimDir, { recursive: true });
    writeFileSync(join(shimDir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`);
    chmodSync(join(shimDir, "xdg-open"), 0o755);
    driver = await startDriver({ ...process.env, PATH: `${shimDir}:${process.env.PATH}` });
    session = await Session.start(driver, binary);
    await waitFor(() => session.execute("return document.readyState === 'complete' && !!window.__quillonReceive;"), { what: "the page" });
    await waitFor(async () => (await ok(session, "state.get", { name: "serviceSession" }))?.ready, { what: "the service session", timeoutMs: 20000 });
    await ok(session, "serviceSession.logout");
    await ok(session, "serviceSession.login", { email, password });
    await byRole(session, "navigation", "Main navigation", 30000);
  });
  after(async () => {
    await control(service, "support-delivery", { on: true });
    await control(service, "contacts", defaultContacts);
    if (!session) return;
    if ((await session.execute("return document.documentElement.dataset.theme;")) !== "dark") {
      await click(session, "button", "Toggle theme");
    }
    await pageCall(session, "serviceSession.logout");
    await session.end();
    driver.stop();
  });

  test("a new user has no conversations yet; Telegram hands its t.me link to the opener", async () => {
    await nav("Support");
    await byRole(session, "region", "Conversations");
    assert.ok(await session.execute("return document.body.textContent.includes('No conversations yet');"));
    await byRole(session, "region", "Other ways to reach us");
    await click(session, "button", "Telegram");
    await waitFor(() => openedUrls().includes(defaultContacts.telegram), { what: "the t.me link at the opener" });
  });

  test("a conversation is created and a message sent with Enter shows as delivered", async () => {
    await click(session, "button", "New conversation");
    await type("Conversation title", "Deposit question");
    await click(session, "button", "Create conversation");
    await byRole(session, "region", "Deposit question");
    await type("Message", `Hello${Enter}`);
    const sent = await untilArticle((a) => a.body === "Hello" && a.tick === "Delivered", "Hello, delivered");
    assert.match(sent.name, /^You, /);
    assert.equal(await fieldValue("Message"), "");
    const [conversation] = await transcript();
    assert.equal(conversation.title, "Deposit question");
    assert.deepEqual(conversation.messages.map((m) => [m.direction, m.body]), [["out", "Hello"]]);
  });

  test("a staff reply quoting Hello raises the Support badge on the Dashboard; opening Support shows the quote and clears it", async () => {
    await nav("Dashboard");
    await gone(session, "region", "Conversations");
    const [conversation] = await transcript();
    await control(service, "staff-reply", {
      conversation_id: conversation.id,
      body: "Hi! Which method did you use?",
      reply_to_message_id: conversation.messages[0].id,
    });
    await waitFor(async () => (await supportBadge()) === "1 unread message", { what: "the badge at 1", timeoutMs: 15000 });
    const shown = await session.execute("return document.querySelector('#badge-support')?.previousElementSibling?.textContent;");
    assert.equal(shown, "1");
    await nav("Support");
    const reply = await untilArticle((a) => a.body === "Hi! Which method did you use?", "the staff reply");
    assert.match(reply.name, /^Support, /);
    assert.match(reply.quote, /You.*Hello/);
    await waitFor(async () => (await supportBadge()) === null, { what: "the badge to go" });
  });

  test("a reply to the reply carries its quote; the conversation is renamed with Enter", async () => {
    await replyTo("Hi! Which method did you use?");
    await type("Message", `A bank card${Enter}`);
    const mine = await untilArticle((a) => a.body === "A bank card", "the reply");
    assert.match(mine.quote, /Support.*Which method/);
    await gone(session, "button", "Cancel reply");
    const [conversation] = await transcript();
    const staff = conversation.messages.find((m) => m.direction === "in");
    assert.equal(conversation.messages.at(-1).reply_to, staff.id);

    await click(session, "button", "Rename conversation");
    // Select the old title and type over it, as a person does (WebDriver's clear would leave the field, which commits).
    await type("New title", `${Control}a${Control}Card deposit${Enter}`);
    await byRole(session, "region", "Card deposit");
    await byRole(session, "button", "Card deposit");
    await waitFor(async () => (await transcript())[0].title === "Card deposit", { what: "the new title at the service" });
  });

  test("an undelivered message shows Sent; a refused send shows the service's text and keeps it; cleared contacts remove the card", async () => {
    await control(service, "support-delivery", { on: false });
    await type("Message", `Any news?${Enter}`);
    await untilArticle((a) => a.body === "Any news?" && a.tick === "Sent", "Any news?, sent");

    await replyTo("Hi! Which method did you use?");
    await control(service, "fail", { path: "/support/send", count: 1, status: 503, code: "unavailable", message: "Support is busy, try again shortly" });
    const before = (await transcript())[0].messages.length;
    await type("Message", `Still waiting${Enter}`);
    await waitFor(async () => (await states(session, "alert")).some((a) => a.text === "Support is busy, try again shortly"), {
      what: "the service's message",
    });
    assert.equal(await fieldValue("Message"), "Still waiting");
    assert.equal((await transcript())[0].messages.length, before);
    await byRole(session, "button", "Cancel reply");
    await themedShots(session, shots, "support");

    await control(service, "support-delivery", { on: true });
    await waitFor(async () => (await articles()).find((a) => a.body === "Any news?")?.tick === "Delivered", { what: "delivered at last", timeoutMs: 15000 });
    await click(session, "button", "Send message");
    await untilArticle((a) => a.body === "Still waiting", "the kept text, sent");
    await waitFor(async () => (await states(session, "alert")).every((a) => !a.text.startsWith("Support is busy")), { what: "the error line to go" });

    await control(service, "contacts", { telegram: null, email: "", whatsapp: null });
    await nav("Dashboard");
    await nav("Support");
    await byRole(session, "region", "Conversations");
    await untilArticle((a) => a.body === "Still waiting", "the conversation again");
    assert.deepEqual(await states(session, "region", "Other ways to reach us"), []);
  });

  test("at 150 % zoom one pane shows, switched by a conversation and by Back to conversations", async () => {
    await session.setWindowRect({ width: 980, height: 640 });
    const width = () => session.execute("return window.innerWidth;");
    try {
      for (let i = 0; i < 12 && (await width()) > 780; i++) {
        await hostKey("ctrl+equal");
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      assert.ok((await width()) <= 780, "zoomed to a narrow width");
      // The page opens on the list; the open conversation's pane waits behind it.
      await byRole(session, "region", "Conversations");
      await gone(session, "region", "Card deposit");
      await press("button", "Card deposit");
      await byRole(session, "region", "Card deposit");
      // The pane was hidden behind the list: it still opens on the newest message.
      const atBottom = () =>
        session.execute("const l = document.querySelector('[role=log][aria-label=Messages]'); return l.scrollHeight - l.scrollTop - l.clientHeight < 24;");
      await waitFor(atBottom, { what: "the newest message in view" });
      await gone(session, "region", "Conversations");
      const png = await session.screenshot();
      writeFileSync(join(shots, "support-150pct.png"), Buffer.from(png, "base64"));
      await press("button", "Back to conversations");
      await byRole(session, "region", "Conversations");
      await gone(session, "region", "Card deposit");
    } finally {
      await hostKey("ctrl+0");
      await session.setWindowRect({ width: 1280, height: 800 });
    }
    await waitFor(async () => (await width()) > 780, { what: "the zoom reset" });
    await byRole(session, "region", "Card deposit");
  });
});
