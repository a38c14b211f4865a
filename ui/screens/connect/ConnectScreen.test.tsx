import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { BrokerConnectState } from "../../bridge/broker";
import { Channel, type CallMessage, type Reply } from "../../bridge/channel";
import { ConnectScreen, countdown } from "./ConnectScreen";

const root = document.createElement("div");
document.body.append(root);
afterEach(() => render(null, root));

const START: BrokerConnectState = {
  state: "start",
  busy: false,
  remaining: 180,
  error: null,
  notice: null,
  redirectExample: "https://quillon.test/deriv/callback?code=…&state=…",
};

function fakeCore() {
  const calls: CallMessage[] = [];
  const source = new Channel({
    post: async (message: CallMessage): Promise<Reply> => {
      calls.push(message);
      return { ok: true, value: null };
    },
  });
  return { calls, source, methods: () => calls.map((call) => call.method).filter((m) => m !== "state.get") };
}

async function show(source: Channel, panel: Partial<BrokerConnectState>, session?: unknown) {
  await act(async () => {
    source.receive({ state: "brokerConnect", value: { ...START, ...panel } });
    if (session !== undefined) source.receive({ state: "brokerSession", value: session });
  });
}

function button(name: string): HTMLButtonElement {
  const found = [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === name);
  if (!found) throw new Error(`no button "${name}" in: ${root.textContent}`);
  return found;
}

describe("ConnectScreen", () => {
  test("start: the login button, its busy form and the error line as an alert", async () => {
    const core = fakeCore();
    await act(async () => render(<ConnectScreen source={core.source} />, root));
    await show(core.source, {});
    expect(root.querySelector("h1")!.textContent).toBe("Connect your Deriv account");
    expect(root.querySelector(".brand-mark")!.textContent).toBe("Quillon");
    await act(async () => button("Login with Deriv").click());
    expect(core.methods()).toEqual(["broker.beginLogin"]);

    await show(core.source, { busy: true });
    expect(button("Opening browser…").disabled).toBe(true);
    await show(core.source, { error: "Could not open the browser. Please try again." });
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("Could not open the browser. Please try again.");
  });

  test("waiting: countdown, cancel, and the manual section behind an expanding toggle", async () => {
    const core = fakeCore();
    await act(async () => render(<ConnectScreen source={core.source} />, root));
    await show(core.source, { state: "waiting", remaining: 179 });
    expect(root.textContent).toContain("Waiting for Deriv sign-in…");
    expect(root.textContent).toContain("this finishes automatically. (02:59)");
    // The countdown is not announced: it sits in no live region.
    const live = [...root.querySelectorAll("[aria-live], [role=status], [role=alert]")];
    expect(live.some((region) => region.textContent?.includes("02:59"))).toBe(false);

    const toggle = button("Having trouble? Connect manually");
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(toggle.querySelector(".ti-chevron-down")).not.toBeNull();
    await act(async () => toggle.click());
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(toggle.querySelector(".ti-chevron-up")).not.toBeNull();
    const input = root.querySelector<HTMLInputElement>("#connect-redirected")!;
    expect(root.querySelector('label[for="connect-redirected"]')!.textContent).toBe("Redirected URL");
    expect(input.placeholder).toBe(START.redirectExample);

    await act(async () => {
      input.value = "https://quillon.test/deriv/callback?code=c&state=s";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    // Enter in the field submits the form.
    await act(async () => {
      input.form!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    });
    const completion = core.calls.find((call) => call.method === "broker.completeLogin");
    expect(completion?.params).toEqual({ text: "https://quillon.test/deriv/callback?code=c&state=s" });

    await show(core.source, { state: "waiting", busy: true });
    expect(button("Signing in…").disabled).toBe(true);
    await act(async () => button("Cancel").click());
    expect(core.methods()).toContain("broker.cancelLogin");

    // A new wait starts with the section closed.
    await show(core.source, { state: "start" });
    await show(core.source, { state: "waiting" });
    expect(button("Having trouble? Connect manually").getAttribute("aria-expanded")).toBe("false");
    expect(root.querySelector("#connect-redirected")).toBeNull();
  });

  test("notices are spoken politely; reconnect wording and the expiry alert follow the broker session", async () => {
    const core = fakeCore();
    await act(async () => render(<ConnectScreen source={core.source} />, root));
    const status = root.querySelector('[role="status"]')!;
    expect(status.getAttribute("aria-live")).toBe("polite");
    await show(core.source, { notice: { id: 1, msg: "Signed in as Trader Quillon", kind: "good" } });
    expect(status.textContent).toBe("Signed in as Trader Quillon");

    await show(core.source, {}, { derivReconcilePending: true });
    expect(root.querySelector("h1")!.textContent).toBe("Reconnect your Deriv account");
    expect(root.querySelector('[role="alert"]')).toBeNull();
    await show(core.source, {}, { derivSessionExpired: true });
    expect(root.querySelector('[role="alert"]')!.textContent).toBe(
      "Your Deriv session expired - sign in again to keep trading.",
    );
  });

  test("signing out of Quillon forgets the attempt first", async () => {
    const core = fakeCore();
    await act(async () => render(<ConnectScreen source={core.source} />, root));
    await show(core.source, { state: "waiting" });
    await act(async () => button("Sign out of Quillon").click());
    await vi.waitFor(() => expect(core.methods()).toEqual(["broker.cancelLogin", "serviceSession.logout"]));
  });

  test("countdown is mm:ss with two digits each", () => {
    expect([180, 179, 61, 9, 0, -3].map(countdown)).toEqual(["03:00", "02:59", "01:01", "00:09", "00:00", "00:00"]);
  });
});
