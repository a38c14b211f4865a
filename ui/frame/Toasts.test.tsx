import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { Toasts, receiveSound } from "./Toasts";
import { FakeCore } from "./fakeCore";

const core = new FakeCore();
const root = document.createElement("div");
document.body.append(root);
let played = 0;
beforeEach(() => {
  played = 0;
  vi.spyOn(receiveSound, "play").mockImplementation(() => void played++);
});
afterEach(() => {
  render(null, root);
  vi.restoreAllMocks();
  core.clear();
});

const show = (toasts: unknown, muted = false) => act(() => render(<Toasts toasts={toasts} muted={muted} />, root));
const shown = () =>
  [...root.querySelectorAll(".toast")].map((el) => [el.className, el.querySelector(".ti")!.className, el.querySelector(".toast__msg")!.textContent]);

describe("the toasts", () => {
  test("in the list's order inside the polite Notifications region, each kind with its icon", async () => {
    await show([
      { id: 1, msg: "Saved", kind: "good", sound: false },
      { id: "x", msg: "Connection lost", kind: "bad", sound: false },
      { id: 3, msg: "Heads up", kind: "info", sound: false },
      { id: 4, msg: "Odd kind", kind: "party", sound: false },
      { id: null, msg: "no id" },
      "junk",
    ]);
    const live = root.querySelector('[role="region"]')!;
    expect([live.getAttribute("aria-label"), live.getAttribute("aria-live")]).toEqual(["Notifications", "polite"]);
    expect(shown()).toEqual([
      ["toast good", "ti ti-circle-check toast__icon", "Saved"],
      ["toast bad", "ti ti-alert-triangle toast__icon", "Connection lost"],
      ["toast", "ti ti-info-circle toast__icon", "Heads up"],
      ["toast", "ti ti-info-circle toast__icon", "Odd kind"],
    ]);
    expect([...root.querySelectorAll(".ti")].every((icon) => icon.getAttribute("aria-hidden") === "true")).toBe(true);
  });

  test("the receive sound once per new id that asks for it, never while muted", async () => {
    const a = { id: 1, msg: "A", kind: "info", sound: true };
    const b = { id: 2, msg: "B", kind: "info", sound: false };
    await show([a]);
    await show([a, b]);
    await show([b, { ...a, msg: "A again" }]); // replaced and moved to the end: no second sound
    expect(played).toBe(1);
    await show([b, { id: "1", msg: "text id", kind: "good", sound: true }]);
    expect(played).toBe(2);
    await show([{ id: 5, msg: "quiet", kind: "good", sound: true }], true);
    await show([{ id: 5, msg: "quiet", kind: "good", sound: true }], false);
    expect(played).toBe(2);
  });

  test("Dismiss asks the broker session to remove the toast", async () => {
    await show([{ id: "conn", msg: "Connection lost", kind: "bad", sound: false }]);
    await act(() => root.querySelector<HTMLButtonElement>('button[aria-label="Dismiss"]')!.click());
    expect(core.paramsOf("broker.dismissToast")).toEqual([{ id: "conn" }]);
  });
});
