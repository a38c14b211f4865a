import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { MaskedLoginId, REVEAL_MS } from "./MaskedLoginId";

const root = document.createElement("div");
document.body.append(root);
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  render(null, root);
  vi.useRealTimers();
});

const shown = () => root.querySelector(".login-id__text")!.textContent;
const toggle = () => root.querySelector<HTMLButtonElement>("button")!;
const click = () => act(() => toggle().click());
const advance = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });

async function mountRevealed() {
  await act(() => render(<MaskedLoginId loginid="CR1234567" />, root));
  expect([shown(), toggle().getAttribute("aria-label")]).toEqual(["CR12*****67", "Show Deriv account id"]);
  await click();
  expect([shown(), toggle().getAttribute("aria-label"), toggle().title]).toEqual([
    "CR1234567",
    "Hide Deriv account id",
    "Hide Deriv account id",
  ]);
}

describe("the masked login id", () => {
  test("a reveal lasts ten seconds; hiding and revealing again starts them afresh", async () => {
    await mountRevealed();
    await advance(REVEAL_MS - 1);
    expect(shown()).toBe("CR1234567");
    await advance(1);
    expect(shown()).toBe("CR12*****67");

    await click();
    await advance(6000);
    await click(); // hide
    await click(); // reveal again
    await advance(REVEAL_MS - 1);
    expect(shown()).toBe("CR1234567");
    await advance(1);
    expect(shown()).toBe("CR12*****67");
  });

  test("masks at once when the window loses focus or the page is hidden", async () => {
    await mountRevealed();
    await act(() => {
      window.dispatchEvent(new Event("blur"));
    });
    expect(shown()).toBe("CR12*****67");

    await click();
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    visibility.mockRestore();
    expect(shown()).toBe("CR12*****67");
  });

  test("leaves no timer or listener behind when it goes away", async () => {
    await mountRevealed();
    await act(() => render(null, root));
    expect(vi.getTimerCount()).toBe(0);
    await act(() => render(<MaskedLoginId loginid="CR1234567" />, root));
    expect(shown()).toBe("CR12*****67");
  });

  test("keeps its width whether masked or not, and shows nothing for a non-text id", async () => {
    await act(() => render(<MaskedLoginId loginid="VRTC123" />, root));
    expect(root.querySelector<HTMLElement>(".login-id__text")!.style.minWidth).toBe("7ch");
    await act(() => render(<MaskedLoginId loginid={{ id: 1 }} />, root));
    expect(shown()).toBe("");
    expect(root.querySelector("button")).toBeNull();
  });
});
