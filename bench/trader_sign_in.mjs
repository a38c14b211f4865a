// The seeded trader, signed in to the service stand-in and linked to the Deriv stand-in as
// a person does it: terms accepted, service sign-in, then "Login with Deriv" and the consent
// page approved (the address recorded by the opener shim of bench/standins.mjs).
// Needs QUILLON_SERVICE and QUILLON_SERVICE_PASSWORD set before this module is imported.
import { readFileSync } from "node:fs";
import { waitFor } from "../tests/e2e/webdriver.mjs";
import { acceptTerms, byRole, click, control, gone, ok } from "../tests/e2e/page.mjs";

export const traderEmail = "trader@quillon.local";

/** Signs the trader in and links Deriv when asked; resolves once the main navigation shows, the invitation closed. */
export async function signInTrader(session, { derivBase, serviceBase, password, openedLog }) {
  await control(derivBase, "oauth/client", { client_id: "quillon-desktop", redirect_uri: `${serviceBase}/deriv/callback` });
  await waitFor(() => session.execute("return document.readyState === 'complete' && !!window.__quillonReceive;"), { what: "the page" });
  await acceptTerms(traderEmail);
  await waitFor(async () => (await ok(session, "state.get", { name: "serviceSession" }))?.ready, { what: "the service session", timeoutMs: 20000 });
  await ok(session, "serviceSession.login", { email: traderEmail, password });
  const view = await waitFor(async () => {
    const frame = await ok(session, "state.get", { name: "frame" });
    return ["connect", "frame"].includes(frame?.main) ? frame.main : null;
  }, { what: "the connect or frame route", timeoutMs: 20000 });
  if (view === "connect") {
    await control(derivBase, "oauth/auto", { mode: "approve", login: "trader@deriv.local" });
    await click(session, "button", "Login with Deriv");
    const address = await waitFor(() => {
      try {
        return readFileSync(openedLog, "utf8").split("\n")[0] || null;
      } catch {
        return null;
      }
    }, { what: "the consent address" });
    const consent = await fetch(address, { redirect: "manual" });
    await ok(session, "broker.completeLogin", { text: consent.headers.get("location") });
  }
  await byRole(session, "navigation", "Main navigation", 30000);
  // A first visit opens the Telegram invitation over the Dashboard; the trader closes it, as a
  // person does, so that what follows is measured on the page itself.
  const dashboard = await waitFor(() => ok(session, "state.get", { name: "dashboard" }), { what: "the Dashboard's figures", timeoutMs: 20000 });
  if (dashboard.nudgeDue) {
    await click(session, "button", "Close");
    await gone(session, "dialog", "Join Quillon on Telegram");
  }
}
