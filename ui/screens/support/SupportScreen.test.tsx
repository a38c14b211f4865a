import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { Reply } from "../../bridge/channel";
import type { SupportConversation, SupportMessage, SupportState } from "../../bridge/support";
import { FakeCore } from "../../frame/fakeCore";
import { SupportScreen } from "./SupportScreen";
import { cut } from "./text";

const root = document.createElement("div");
document.body.append(root);
// jsdom has no pointer events: without these handler slots Preact would listen for "PointerDown".
for (const slot of ["onpointerdown", "onpointermove", "onpointerup", "onpointercancel"]) {
  if (!(slot in HTMLElement.prototype)) {
    Object.defineProperty(HTMLElement.prototype, slot, { value: null, writable: true, configurable: true });
  }
}

/** A refusal from the core, as the bridge delivers it. */
const refusal = (error: { message: string; code?: string; status?: number }) => () => ({ ok: false as const, error });

const EMPTY: SupportState = { muted: false, unreadCount: 0, conversations: [], messages: [] };
const DEPOSIT: SupportConversation = { id: 5, title: "Deposit question", preview: "Hello", unread_count: 1 };
const OTHER: SupportConversation = { id: 6, title: "Withdrawal", preview: null, unread_count: 0 };

function message(id: number, direction: "in" | "out", body: string, extra: Partial<SupportMessage> = {}): SupportMessage {
  return {
    id,
    conversation_id: 5,
    direction,
    body,
    created_at: "2024-05-01 10:00:00",
    createdAtMs: Date.UTC(2024, 4, 1, 10),
    delivered: true,
    reply_preview: null,
    ...extra,
  };
}

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
});
afterEach(() => {
  render(null, root);
  vi.useRealTimers();
});

const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

async function show(state: Partial<SupportState>) {
  await act(async () => render(<SupportScreen />, root));
  await core.publish("support", { ...EMPTY, ...state });
  await settle();
}

function byName<T extends HTMLElement = HTMLElement>(name: string, selector = "button"): T {
  const found = [...root.querySelectorAll<T>(selector)].find(
    (element) => (element.getAttribute("aria-label") ?? element.textContent?.trim()) === name,
  );
  if (!found) throw new Error(`nothing named "${name}" in: ${root.innerHTML}`);
  return found;
}
const field = (name: string) => byName<HTMLTextAreaElement | HTMLInputElement>(name, "input, textarea");

async function type(element: HTMLInputElement | HTMLTextAreaElement, text: string) {
  await act(async () => {
    element.value = text;
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
async function press(element: HTMLElement, key: string) {
  await act(async () => {
    element.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });
  await settle();
}
async function click(element: HTMLElement) {
  await act(async () => element.click());
  await settle();
}

describe("texts", () => {
  test.each([
    ["a".repeat(40), "a".repeat(40)],
    ["a".repeat(41), `${"a".repeat(40)}…`],
    // The cut counts characters: an emoji at the cut stays whole, one just fitting is kept.
    [`${"a".repeat(39)}😀b`, `${"a".repeat(39)}😀…`],
    [`${"a".repeat(39)}😀`, `${"a".repeat(39)}😀`],
  ])("cut at 40: %s", (text, shown) => {
    expect(cut(text, 40)).toBe(shown);
  });
});

describe("SupportScreen", () => {
  test("on display: refreshes, fetches the channels, selects the first conversation and marks it read", async () => {
    core.answer("support.contacts", [{ channel: "telegram", url: "https://t.me/quillon_support" }]);
    await show({ conversations: [DEPOSIT, OTHER], messages: [message(1, "out", "Hello")] });
    expect(core.paramsOf("support.refreshConversations")).toHaveLength(1);
    expect(core.paramsOf("support.markRead")).toEqual([{ conversationId: 5 }]);
    expect(byName("Deposit question, 1 unread").getAttribute("aria-current")).toBe("true");
    expect(byName("Withdrawal").textContent).toContain("No messages yet");
    expect(root.querySelector('[role="log"]')!.querySelectorAll("article")).toHaveLength(1);

    await click(byName("Telegram"));
    expect(core.paramsOf("app.openExternal")).toEqual([{ url: "https://t.me/quillon_support" }]);
    await click(byName("Withdrawal"));
    expect(core.paramsOf("support.markRead")).toEqual([{ conversationId: 5 }, { conversationId: 6 }]);
  });

  test("without channels, or when they fail, the card is absent; without conversations it says how to start", async () => {
    core.answer("support.contacts", refusal({ message: "down", status: 503 }));
    await show({});
    expect(root.textContent).not.toContain("Other ways to reach us");
    expect(root.textContent).toContain("No conversations yet");
    expect(root.textContent).toContain("Start a new conversation using the + button.");
    expect(root.querySelector("textarea")).toBeNull();
  });

  test("the send guard: blank text, a send running; the text stays on failure with the right error", async () => {
    let finish: (reply: Reply) => void = () => undefined;
    // The first send stays open until the test answers it.
    const pending = () => new Promise<Reply>((resolve) => (finish = resolve));
    core.answer("support.send", pending as unknown as () => Reply);
    await show({ conversations: [DEPOSIT] });
    const composer = field("Message");
    await type(composer, "   ");
    expect(byName("Send message").hasAttribute("disabled")).toBe(true);
    await press(composer, "Enter");
    expect(core.paramsOf("support.send")).toEqual([]);

    await type(composer, " Hello ");
    await press(composer, "Enter");
    await press(composer, "Enter");
    expect(core.paramsOf("support.send")).toEqual([{ conversationId: 5, body: "Hello", replyTo: null }]);
    expect(composer.disabled).toBe(true);
    await act(async () => finish({ ok: false, error: { message: "Support is busy", code: "busy", status: 503 } }));
    await settle();
    expect(byName("Support is busy", '[role="alert"]')).toBeTruthy();
    expect(composer.value).toBe(" Hello ");

    core.answer("support.send", refusal({ message: "oops", code: "InternalError" }));
    await press(composer, "Enter");
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("Could not send your message");

    core.answer("support.send", { id: 9 });
    await press(composer, "Enter");
    expect(composer.value).toBe("");
    expect(root.querySelector('[role="alert"]')).toBeNull();
  });

  test("a blank new title does nothing; a created conversation is selected", async () => {
    core.answer("support.createConversation", { ...OTHER, id: 7 });
    await show({ conversations: [DEPOSIT] });
    await click(byName("New conversation"));
    const title = field("Conversation title");
    expect(document.activeElement).toBe(title);
    await type(title, "  ");
    expect(byName("Create conversation").hasAttribute("disabled")).toBe(true);
    await press(title, "Enter");
    expect(core.paramsOf("support.createConversation")).toEqual([]);

    await type(title, " Card payment ");
    await press(title, "Enter");
    expect(core.paramsOf("support.createConversation")).toEqual([{ title: "Card payment" }]);
    expect(root.querySelector('input[aria-label="Conversation title"]')).toBeNull();
    expect(core.paramsOf("support.markRead").at(-1)).toEqual({ conversationId: 7 });
  });

  test("rename: a blank title just closes the field; leaving the field commits once", async () => {
    await show({ conversations: [DEPOSIT] });
    await click(byName("Rename conversation"));
    let input = field("New title");
    expect(input.value).toBe("Deposit question");
    await type(input, "   ");
    await press(input, "Enter");
    expect(root.querySelector('input[aria-label="New title"]')).toBeNull();

    core.answer("support.renameConversation", refusal({ message: "No such conversation", status: 404 }));
    await click(byName("Rename conversation"));
    input = field("New title");
    await type(input, "Card deposit");
    await act(async () => void input.dispatchEvent(new FocusEvent("blur")));
    await settle();
    expect(core.paramsOf("support.renameConversation")).toEqual([{ id: 5, title: "Card deposit" }]);
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("No such conversation");
  });

  test("a quote jumps to its message and highlights it for 1200 ms; one not loaded does nothing", async () => {
    const scrolled: unknown[] = [];
    Element.prototype.scrollIntoView = function (options?: unknown) {
      scrolled.push([this.id, options]);
    };
    await show({
      conversations: [DEPOSIT],
      messages: [
        message(1, "out", "Hello"),
        message(2, "in", "Hi there", { reply_preview: { id: 1, direction: "out", body: "Hello" } }),
        message(3, "in", "Gone", { reply_preview: { id: 999, direction: "out", body: "Old" } }),
      ],
    });
    vi.useFakeTimers();
    const quotes = [...root.querySelectorAll<HTMLButtonElement>('button[aria-label="Show quoted message"]')];
    await act(async () => quotes[1].click());
    expect(scrolled).toEqual([]);
    expect(root.querySelector(".msg-highlight")).toBeNull();

    await act(async () => quotes[0].click());
    expect(scrolled).toEqual([["msg-1", { behavior: "smooth", block: "center" }]]);
    expect(root.querySelector("#msg-1 .msg-highlight")).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(1199));
    expect(root.querySelector("#msg-1 .msg-highlight")).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(root.querySelector(".msg-highlight")).toBeNull();

    // With reduced motion the jump is immediate.
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduced-motion") }));
    await act(async () => quotes[0].click());
    expect(scrolled.at(-1)).toEqual(["msg-1", { behavior: "auto", block: "center" }]);
    vi.unstubAllGlobals();
  });

  test.each([
    ["touch", 49, false],
    ["touch", 50, true],
    ["touch", 120, true],
    ["mouse", 120, false],
    ["pen", 120, false],
  ])("a %s drag of %i px replies: %s", async (pointerType, distance, replies) => {
    await show({ conversations: [DEPOSIT], messages: [message(2, "in", "How can we help?")] });
    const bubble = root.querySelector<HTMLElement>("#msg-2 .support-bubble")!;
    const pointer = (type: string, x: number) => {
      const event = new MouseEvent(type, { bubbles: true, clientX: x });
      Object.defineProperties(event, { pointerType: { value: pointerType }, pointerId: { value: 1 } });
      bubble.dispatchEvent(event);
    };
    await act(async () => {
      pointer("pointerdown", 100);
      pointer("pointermove", 100 + distance);
    });
    if (pointerType === "touch") expect(bubble.style.transform).toBe(`translateX(${Math.min(distance, 70)}px)`);
    await act(async () => pointer("pointerup", 100 + distance));
    expect(bubble.style.transform).toBe("");
    const bar = root.querySelector(".support-replybar");
    expect(bar !== null).toBe(replies);
    if (replies) {
      expect(bar!.textContent).toContain("Support");
      await click(byName("Cancel reply"));
      expect(root.querySelector(".support-replybar")).toBeNull();
    }
  });

  test("narrow view: choosing a conversation shows the chat, the back button the list", async () => {
    await show({ conversations: [DEPOSIT, OTHER] });
    const panes = root.querySelector(".support-panes")!;
    expect(panes.getAttribute("data-mobile-view")).toBe("list");
    await click(byName("Withdrawal"));
    expect(panes.getAttribute("data-mobile-view")).toBe("chat");
    await click(byName("Back to conversations"));
    expect(panes.getAttribute("data-mobile-view")).toBe("list");
  });

  test("messages: service text stays text, ticks say Delivered or Sent, a reply sends its id", async () => {
    core.answer("support.send", null);
    await show({
      conversations: [DEPOSIT],
      messages: [
        message(1, "out", "<b>bold</b>"),
        message(2, "out", "Pending", { delivered: false, createdAtMs: null, created_at: "soon" }),
        message(3, "in", "Answer"),
      ],
    });
    expect(root.querySelector("#msg-1 b")).toBeNull();
    expect(root.querySelector("#msg-1 .support-body")!.textContent).toBe("<b>bold</b>");
    expect(root.querySelector('#msg-1 [role="img"]')!.getAttribute("aria-label")).toBe("Delivered");
    expect(root.querySelector('#msg-2 [role="img"]')!.getAttribute("aria-label")).toBe("Sent");
    expect(root.querySelector("#msg-2")!.getAttribute("aria-label")).toBe("You, soon");
    expect(root.querySelector('#msg-3 [role="img"]')).toBeNull();

    await click(root.querySelector<HTMLElement>('#msg-3 button[aria-label="Reply"]')!);
    const composer = field("Message");
    await type(composer, "Thanks");
    await press(composer, "Enter");
    expect(core.paramsOf("support.send")).toEqual([{ conversationId: 5, body: "Thanks", replyTo: 3 }]);
    expect(root.querySelector(".support-replybar")).toBeNull();
  });
});
