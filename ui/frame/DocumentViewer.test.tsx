import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, test } from "vitest";
import { Channel, type CallMessage, type Reply } from "../bridge/channel";
import { DocumentViewer } from "./DocumentViewer";

const root = document.createElement("div");
document.body.append(root);
afterEach(() => render(null, root));

// A core whose documents.get answers when the test says so.
function fakeCore() {
  const asked: unknown[] = [];
  let answer: (reply: Reply) => void = () => undefined;
  const source = new Channel({
    post: (message: CallMessage) => {
      if (message.method !== "documents.get") return Promise.resolve({ ok: true, value: null });
      asked.push(message.params);
      return new Promise<Reply>((resolve) => (answer = resolve));
    },
  });
  return { asked, source, reply: (reply: Reply) =>
      act(async () => {
        answer(reply);
        await new Promise((done) => setTimeout(done, 0));
      }),
  };
}

const dialog = () => root.querySelector<HTMLElement>('[role="dialog"]');

describe("DocumentViewer", () => {
  test("shows Loading…, then the text with its line breaks, or the failure; named by its title", async () => {
    for (const [reply, expected] of [
      [{ ok: true, value: { key: "terms", content: "One\nTwo <i>x</i>" } }, "One\nTwo <i>x</i>"],
      [{ ok: false, error: { message: "Request failed (500)" } }, "Could not load this document."],
    ] as [Reply, string][]) {
      const core = fakeCore();
      await act(async () =>
        render(<DocumentViewer docKey="privacy" title="Privacy Policy" onClose={() => undefined} source={core.source} />, root),
      );
      expect(core.asked).toEqual([{ key: "privacy" }]);
      const named = document.getElementById(dialog()!.getAttribute("aria-labelledby")!)!;
      expect(named.textContent).toBe("Privacy Policy");
      expect(dialog()!.textContent).toContain("Loading…");
      await core.reply(reply);
      expect(dialog()!.textContent).toContain(expected);
      expect(dialog()!.textContent).not.toContain("Loading…");
      expect(dialog()!.querySelector("i:not(.ti)")).toBeNull();
      render(null, root);
    }
  });

  test("the close button, Escape and the backdrop close it; focus returns to the opener", async () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    for (const close of [
      () => dialog()!.querySelector<HTMLButtonElement>('button[aria-label="Close"]')!.click(),
      () => dialog()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
      () => root.querySelector(".backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })),
    ]) {
      opener.focus();
      let closed = 0;
      const core = fakeCore();
      const show = () => (
        <DocumentViewer docKey="terms" title="Terms and Conditions" onClose={() => (closed += 1)} source={core.source} />
      );
      await act(async () => render(show(), root));
      expect(document.activeElement?.getAttribute("aria-label")).toBe("Close");
      await act(async () => close());
      expect(closed).toBe(1);
      await act(async () => render(null, root));
      expect(document.activeElement).toBe(opener);
    }
    opener.remove();
  });
});
