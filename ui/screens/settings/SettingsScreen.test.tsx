import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { DEMO_BROKER, FakeCore, TRADER_SESSION } from "../../frame/fakeCore";
import { DISCONNECT_FAILED, DISCONNECT_QUESTION, SettingsScreen } from "./SettingsScreen";

const core = new FakeCore();
const root = document.createElement("div");
document.body.append(root);

const all = (selector: string) => [...root.querySelectorAll<HTMLElement>(selector)];
const nameOf = (el: Element) => (el.getAttribute("aria-label") ?? el.textContent ?? "").trim();
const find = (selector: string, name: string) => {
  const found = all(selector).find((b) => nameOf(b) === name);
  if (!found) throw new Error(`no ${selector} ${name} among ${all(selector).map(nameOf).join(" | ")}`);
  return found as HTMLButtonElement;
};
const button = (name: string) => find("button", name);
const cells = () => all("table[aria-label=Accounts] tbody tr").map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent));

const DEMO_SESSION = { ...TRADER_SESSION, user: { id: 9, name: "", email: "demo@quillon.local", role: "demo" } };

async function show(broker: object = {}, service: object = TRADER_SESSION, muted = false) {
  await core.publish("serviceSession", service);
  await core.publish("brokerSession", { ...DEMO_BROKER, ...broker });
  await core.publish("support", { muted, conversations: [], contacts: [] });
}

beforeEach(async () => {
  await act(async () => render(<SettingsScreen />, root));
});
afterEach(async () => {
  await act(() => render(null, root));
  core.clear();
  vi.restoreAllMocks();
});

describe("Account page", () => {
  test("a real user: the Deriv card with masked ids, balances or —, and the disconnect button", async () => {
    await show({ balances: { CR1234567: DEMO_BROKER.balances.CR1234567 } });
    expect(root.textContent).toContain("Trader Quillon");
    expect(root.querySelector(".settings__avatar")!.textContent).toBe("TR");
    expect(root.textContent).toContain("Deriv account");
    expect(root.textContent).not.toContain("Simulated trading access");
    expect(cells()).toEqual([
      ["CR12*****67", "Real", "USD", "1234.50"],
      ["VR****3", "Demo", "USD", "—"],
    ]);
    expect(button("Disconnect Deriv").disabled).toBe(false);
  });

  test("a demo user: simulated access with revealable ids and no disconnect; the avatar falls back to the e-mail", async () => {
    await show({}, DEMO_SESSION);
    expect(root.textContent).toContain("Simulated trading access");
    expect(() => button("Disconnect Deriv")).toThrow();
    expect(all("button[aria-label='Show Deriv account id']")).toHaveLength(2);
    expect(root.querySelector(".settings__avatar")!.textContent).toBe("DE");
  });

  test("the theme button and the switches follow the snapshots and ask for the opposite", async () => {
    await show({ theme: "dark", advancedMode: false }, TRADER_SESSION, true);
    const sound = find("[role=switch]", "Sound notifications");
    const advanced = find("[role=switch]", "Advanced trading mode");
    expect([sound.getAttribute("aria-checked"), advanced.getAttribute("aria-checked")]).toEqual(["false", "false"]);
    await act(async () => button("Switch to light").click());
    await act(async () => sound.click());
    await act(async () => advanced.click());
    expect(core.paramsOf("broker.setTheme")).toEqual([{ theme: "light" }]);
    expect(core.paramsOf("support.setMuted")).toEqual([{ muted: false }]);
    expect(core.paramsOf("broker.setAdvancedMode")).toEqual([{ on: true }]);

    await show({ theme: "light", advancedMode: true });
    expect(button("Switch to dark").querySelector(".ti-moon")).not.toBeNull();
    expect(find("[role=switch]", "Sound notifications").getAttribute("aria-checked")).toBe("true");
    expect(find("[role=switch]", "Advanced trading mode").getAttribute("aria-checked")).toBe("true");
  });

  test("disconnecting: declined does nothing; accepted is busy until the answer; a failure toasts its message or the fallback", async () => {
    await show();
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    await act(async () => button("Disconnect Deriv").click());
    expect(confirm).toHaveBeenCalledWith(DISCONNECT_QUESTION);
    expect(core.methods()).toEqual([]);

    confirm.mockReturnValue(true);
    let finish: (reply: { ok: boolean; value?: null; error?: { message: string } }) => void = () => undefined;
    core.answer("broker.disconnectDeriv", () => new Promise((resolve) => (finish = resolve)) as never);
    await act(async () => button("Disconnect Deriv").click());
    expect(button("Disconnecting…").disabled).toBe(true);
    await act(async () => finish({ ok: false, error: { message: "Service unavailable" } }));
    await vi.waitFor(() => expect(button("Disconnect Deriv").disabled).toBe(false));

    core.answer("broker.disconnectDeriv", () => ({ ok: false, error: { message: "" } }));
    await act(async () => button("Disconnect Deriv").click());
    await vi.waitFor(() => expect(core.paramsOf("broker.toast")).toHaveLength(2));
    expect(core.paramsOf("broker.toast")).toEqual([
      { msg: "Service unavailable", kind: "bad" },
      { msg: DISCONNECT_FAILED, kind: "bad" },
    ]);
  });

  test("sign out asks first; Yes signs out of the service; Terms opens the document viewer", async () => {
    await show();
    await act(async () => button("Sign out of Quillon").click());
    expect(root.querySelector('[role="dialog"]')!.textContent).toContain("Are you sure you want to log out?");
    await act(async () => button("No, cancel").click());
    expect(root.querySelector('[role="dialog"]')).toBeNull();
    expect(core.methods()).toEqual([]);
    await act(async () => button("Sign out of Quillon").click());
    await act(async () => button("Yes, log out").click());
    expect(core.methods()).toEqual(["serviceSession.logout"]);

    const opened: string[][] = [];
    await act(async () => render(<SettingsScreen openDocument={(key, title) => opened.push([key, title])} />, root));
    await act(async () => button("Terms and Conditions").click());
    await act(async () => button("Privacy Policy").click());
    expect(opened).toEqual([
      ["terms", "Terms and Conditions"],
      ["privacy", "Privacy Policy"],
    ]);
  });
});
