import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, test } from "vitest";
import { Channel, type CallMessage, type Reply } from "../../bridge/channel";
import { Broadcasts, broadcastStyle } from "./Broadcasts";

const root = document.createElement("div");
document.body.append(root);
afterEach(() => render(null, root));

function fakeCore() {
  const calls: CallMessage[] = [];
  const source = new Channel({
    post: async (message: CallMessage): Promise<Reply> => {
      calls.push(message);
      return { ok: true, value: null };
    },
  });
  const publish = (broadcasts: unknown[]) =>
    act(async () =>
      source.receive({
        state: "serviceSession",
        value: { ready: true, user: null, account: { broadcasts }, suspended: false, configVersion: 0, impersonating: null },
      }),
    );
  return { calls, source, publish, dismissed: () => calls.filter((c) => c.method === "serviceSession.dismissBroadcast") };
}

const cards = () => [...root.querySelectorAll<HTMLButtonElement>(".broadcasts > button")];
const dialog = () => root.querySelector<HTMLElement>('[role="dialog"]');

describe("Broadcasts", () => {
  test("each type has its colour, badge and icon; another type looks like an update with its own badge text", () => {
    expect(broadcastStyle("promo")).toEqual({ tone: "amber", badge: "b-amber", icon: "gift", label: "promo" });
    expect(broadcastStyle("alert")).toEqual({ tone: "sell", badge: "b-red", icon: "alert-triangle", label: "alert" });
    expect(broadcastStyle("update")).toEqual({ tone: "blue", badge: "b-blue", icon: "info-circle", label: "update" });
    expect(broadcastStyle("maintenance")).toEqual({ tone: "blue", badge: "b-blue", icon: "info-circle", label: "maintenance" });
    expect(broadcastStyle("toString").icon).toBe("info-circle");
  });

  test("cards open the dialog; the backdrop only closes it, Dismiss dismisses", async () => {
    const core = fakeCore();
    await act(async () => render(<Broadcasts source={core.source} />, root));
    expect(root.querySelector(".broadcasts")).toBeNull();
    await core.publish([
      { id: 1, type: "alert", title: "Maintenance", body: "Sunday <b>02:00</b>\nback soon" },
      { id: 2, type: "weird", title: "Other", body: "x" },
    ]);
    expect(cards().map((card) => card.querySelector(".badge")!.textContent)).toEqual(["alert", "weird"]);
    expect(cards()[1].querySelector(".ti-info-circle")).not.toBeNull();

    await act(async () => cards()[0].click());
    expect(dialog()!.textContent).toContain("Sunday <b>02:00</b>\nback soon");
    await act(async () => {
      root.querySelector(".backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(dialog()).toBeNull();
    expect(core.dismissed()).toEqual([]);

    await act(async () => cards()[0].click());
    const dismiss = [...dialog()!.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Dismiss")!;
    await act(async () => dismiss.click());
    expect(dialog()).toBeNull();
    expect(core.dismissed().map((c) => c.params)).toEqual([{ id: 1 }]);
  });
});
