// Reviews, announcements and update notices in the real program, as a new user: the
// empty list, a refused and an accepted review with a photo, moderation seen on return
// (with the photo served over the app scheme), a rejection, the Dashboard's
// announcements and the update banner across a restart, and screenshots of the page,
// the document viewer and the announcement dialog.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Session, startDriver, waitFor } from "./webdriver.mjs";
import { FIND, acceptTerms, api, apiToken, byRole, click, control, goTo, gone, ok, pageCall, shootBoth } from "./page.mjs";

const binary = process.env.QUILLON_BIN;
const work = process.env.QUILLON_E2E_WORK;
const deriv = process.env.DERIV_SANDBOX;
const service = process.env.QUILLON_SERVICE;
const password = process.env.QUILLON_SERVICE_PASSWORD;
const shimDir = join(work, "reviews-opener-shim");
const openerLog = join(work, "reviews-opener.log");
const shots = process.env.QUILLON_REVIEWS_SHOTS ?? "/tmp/reviews-shots";
const email = `reviewer-${Date.now()}@quillon.local`;

// A 2×2 PNG, the photo a user picks.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP438AARAwQCgAt7gX9iz9uhAAAAABJRU5ErkJggg==",
  "base64",
);

function installOpenerShim() {
  mkdirSync(shimDir, { recursive: true });
  writeFileSync(join(shimDir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`);
  chmodSync(join(shimDir, "xdg-open"), 0o755);
}
const openedUrls = () => (existsSync(openerLog) ? readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : []);

// An element by role and name inside the part of the page a selector names (the open dialog, say).
async function within(session, scope, role, name) {
  const found = await waitFor(
    () =>
      session.execute(
        `const hits = (function () { ${FIND} }).apply(null, [arguments[0], arguments[1], "any"]);
         return hits.find((el) => el.closest(arguments[2])) ?? null;`,
        [role, name, scope],
      ),
    { what: `${role} "${name}" in ${scope}` },
  );
  return Object.values(found)[0];
}

const text = (session) => session.execute("return document.body.innerText;");
async function shows(session, wanted, timeoutMs = 15000) {
  await waitFor(async () => (await text(session)).includes(wanted), { what: `"${wanted}"`, timeoutMs });
}

describe("reviews, announcements and updates", () => {
  let driver;
  let session;
  const env = { ...process.env };

  async function startProgram() {
    driver = await startDriver(env);
    session = await Session.start(driver, binary);
    await waitFor(async () => (await ok(session, "state.get", { name: "serviceSession" }))?.ready === true, {
      what: "the service session",
      timeoutMs: 20000,
    });
  }
  async function endProgram() {
    await session.end();
    driver.stop();
    session = undefined;
  }
  async function restart() {
    await endProgram();
    await startProgram();
    await byRole(session, "navigation", "Main navigation", 30000);
  }
  const go = (page) => goTo(session, page);
  async function connectDeriv() {
    await control(deriv, "oauth/auto", { mode: "approve", login: "trader@deriv.local" });
    const before = openedUrls().length;
    await click(session, "button", "Login with Deriv");
    const address = await waitFor(() => openedUrls()[before], { what: "the consent address" });
    const consent = await fetch(address, { redirect: "manual" });
    await ok(session, "broker.completeLogin", { text: consent.headers.get("location") });
    await byRole(session, "navigation", "Main navigation", 20000);
  }
  const badge = () => session.execute("return document.getElementById('badge-dashboard')?.textContent ?? '';");
  const mine = async () => (await api("/reviews/mine", { token: await apiToken(email) })).review;

  before(async () => {
    installOpenerShim();
    env.PATH = `${shimDir}:${process.env.PATH}`;
    // Waiting before the user signs in, so the account state brings them.
    await control(service, "broadcast", { title: "Scheduled maintenance", body: "Sunday 02:00 UTC.\nTrading pauses.", type: "alert" });
    await control(service, "broadcast", { title: "Double rewards week", body: "Every session counts twice.", type: "promo" });
    await control(service, "latest-version", { version: "0.4.0" });
    await api("/auth/register", { body: { email, first_name: "Rita", last_name: "Reviewer", password } });
    await acceptTerms(email);
    await startProgram();
    const held = await ok(session, "state.get", { name: "serviceSession" });
    if (held.user) await ok(session, "serviceSession.logout");
    await ok(session, "serviceSession.login", { email, password });
    await connectDeriv();
  });
  after(async () => {
    await control(service, "latest-version", { version: "0.3.0" });
    if (!session) return;
    await pageCall(session, "broker.setTheme", { theme: "dark" });
    await pageCall(session, "serviceSession.logout");
    await endProgram();
  });

  test("a new user reviews with a photo; blanks are refused before anything is stored", async () => {
    await go("Reviews");
    await shows(session, "No reviews yet - be the first to write one.");

    // The star radios are visually hidden behind their icons: the click goes to the star that labels each.
    const radio = async (name) => {
      const star = await session.execute(
        `const hits = (function () { ${FIND} }).apply(null, [arguments[0], arguments[1], "any"]);
         return hits[0]?.closest("label") ?? null;`,
        ["radio", name],
      );
      await session.call("POST", `/element/${Object.values(star)[0]}/click`, {});
    };
    await radio("3 stars");
    const review = await byRole(session, "textbox", "Your review");
    await session.call("POST", `/element/${review}/value`, { text: "   " });
    await click(session, "button", "Submit review");
    await waitFor(async () => (await session.execute(FIND, ["alert", null, "state"]))[0]?.text === "Write a few words about your experience", {
      what: "the blank text refused",
    });
    assert.equal(await mine(), null);

    await radio("4 stars");
    await session.call("POST", `/element/${review}/clear`, {});
    await session.call("POST", `/element/${review}/value`, { text: "Sessions close exactly where I set them." });
    const photo = join(work, "review-photo.png");
    writeFileSync(photo, PNG);
    const input = await session.execute(
      "return [...document.querySelectorAll('input[type=file]')].find((i) => i.labels[0]?.textContent.trim() === 'Upload a photo');",
    );
    await session.call("POST", `/element/${Object.values(input)[0]}/value`, { text: photo });
    await byRole(session, "button", "Remove");
    assert.equal(await session.execute("return document.querySelector('img[alt=\"Chosen photo\"]').src.startsWith('blob:');"), true);
    await click(session, "button", "Submit review");
    await shows(session, "Your review is awaiting admin approval.");
    const stored = await mine();
    assert.equal(stored.rating, 4);
    assert.equal(stored.body, "Sessions close exactly where I set them.");
    assert.ok(stored.image_path);
  });

  test("approval with a reply shows on return with the photo; a rejection offers a new review", async () => {
    await control(service, "review", { email, status: "approved", admin_reply: "Thank you, Rita!" });
    await go("Dashboard");
    await go("Reviews");
    await shows(session, "Your review is live.");
    await shows(session, "Reply from Quillon team");
    const loaded = () =>
      session.execute(
        "return [...document.querySelectorAll('img.review-photo')].map((img) => img.complete && img.naturalWidth === 2 && img.src.startsWith('app://localhost/media/review/'));",
      );
    await waitFor(async () => {
      const images = await loaded();
      return images.length === 2 && images.every(Boolean);
    }, { what: "the photo in the own card and the public card" });
    await control(service, "review", { email, admin_reply_by: "Sam", status: "approved", admin_reply: "Thank you, Rita!", country_name: "Kenya" });
    await go("Dashboard");
    await go("Reviews");
    await shows(session, "Reply from Sam");
    await shootBoth(session, shots, "reviews-page");

    await control(service, "review", { email, status: "rejected" });
    await go("Dashboard");
    await go("Reviews");
    await shows(session, "Your review wasn't approved - you can submit a new one below.");
    await click(session, "button", "Write a new review");
    await byRole(session, "button", "Submit review");
    await gone(session, "button", "Write a new review");
  });

  test("the document viewer shows the terms and closes", async () => {
    await go("Account");
    await click(session, "button", "Terms and Conditions");
    await byRole(session, "dialog", "Terms and Conditions");
    await waitFor(async () => !(await text(session)).includes("Loading…"), { what: "the terms" });
    await shootBoth(session, shots, "document-viewer");
    await click(session, "button", "Close");
    await gone(session, "dialog", "Terms and Conditions");
  });

  test("announcements: a dismissed one lowers the badge and stays gone after a restart; the update banner until a restart", async () => {
    await go("Dashboard");
    await byRole(session, "button", "Scheduled maintenance");
    // Other journeys may have left announcements of their own: the count drops by one.
    const count = Number.parseInt(await badge(), 10);
    assert.ok(count >= 2, `badge: ${await badge()}`);
    await click(session, "button", "Double rewards week");
    await byRole(session, "dialog", "Double rewards week");
    await shootBoth(session, shots, "broadcast-dialog");
    // The update banner has a "Dismiss" of its own, inert behind the dialog.
    await session.call("POST", `/element/${await within(session, '[role="dialog"]', "button", "Dismiss")}/click`, {});
    await gone(session, "dialog", "Double rewards week");
    await gone(session, "button", "Double rewards week");
    await waitFor(async () => Number.parseInt(await badge(), 10) === count - 1, { what: "the badge to drop" });

    const banner = await byRole(session, "region", "Update");
    assert.ok(banner);
    await shows(session, "Quillon v0.4.0 is available.");
    await session.call("POST", `/element/${await within(session, '[aria-label="Update"]', "button", "Dismiss")}/click`, {});
    await gone(session, "region", "Update");

    await restart();
    await byRole(session, "button", "Scheduled maintenance");
    assert.equal(await session.execute(FIND, ["button", "Double rewards week", "count"]), 0);
    await byRole(session, "region", "Update");
  });
});
