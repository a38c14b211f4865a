import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, test, vi } from "vitest";
import { Channel, type CallMessage, type Reply } from "../../bridge/channel";
import type { Review, ReviewsState } from "../../bridge/reviews";
import { ReviewsScreen } from "./ReviewsScreen";

const root = document.createElement("div");
document.body.append(root);
afterEach(() => {
  render(null, root);
  vi.restoreAllMocks();
});

function fakeCore(answer: (message: CallMessage) => Reply = () => ({ ok: true, value: null })) {
  const calls: CallMessage[] = [];
  const source = new Channel({
    post: async (message: CallMessage): Promise<Reply> => {
      calls.push(message);
      return answer(message);
    },
  });
  return { calls, source, methods: () => calls.map((call) => call.method).filter((m) => m !== "state.get") };
}

function review(more: Partial<Review> = {}): Review {
  return {
    id: 1,
    name: "ada lovelace",
    country_name: "Kenya",
    created_at: "2026-03-01 09:30:15",
    createdAtMs: Date.UTC(2026, 2, 1, 9, 30, 15),
    rating: 4,
    body: "Fine <b>charts</b>",
    image_path: null,
    imageSrc: null,
    status: null,
    admin_reply: null,
    admin_reply_by: null,
    ...more,
  };
}

const LOADED: ReviewsState = { loading: false, list: [], loadFailed: false, mineKnown: true, mine: null };

async function mount(source: Channel, state?: Partial<ReviewsState>) {
  await act(async () => render(<ReviewsScreen source={source} />, root));
  if (state) await show(source, state);
}

async function show(source: Channel, state: Partial<ReviewsState>) {
  await act(async () => source.receive({ state: "reviews", value: { ...LOADED, ...state } }));
}

const byText = (text: string) =>
  [...root.querySelectorAll<HTMLElement>("button, h2, p, div, label")].find((el) => el.textContent?.trim() === text);
const button = (text: string) =>
  [...root.querySelectorAll<HTMLElement>("button")].find((el) => el.textContent?.trim() === text);
const heading = (text: string) => [...root.querySelectorAll("h2")].some((h) => h.textContent === text);
const form = () => root.querySelector<HTMLFormElement>("form");

async function submit() {
  await act(async () => {
    form()!.dispatchEvent(new Event("submit", { cancelable: true }));
  });
  // The photo's bytes and the call each take a turn.
  for (let i = 0; i < 5; ++i) await act(async () => new Promise((done) => setTimeout(done, 0)));
}

async function click(element: HTMLElement | undefined | null) {
  if (!element) throw new Error(`nothing to click in: ${root.textContent}`);
  await act(async () => element.click());
}

describe("ReviewsScreen", () => {
  test("opens the feed on display and closes it when it goes", async () => {
    const core = fakeCore();
    await mount(core.source);
    expect(core.methods()).toEqual(["reviews.open"]);
    await act(async () => render(null, root));
    expect(core.methods()).toEqual(["reviews.open", "reviews.close"]);
  });

  test("the own-review area follows the own review's state", async () => {
    const core = fakeCore();
    const cases: [Partial<ReviewsState>, { form: boolean; text: string | null }][] = [
      [{ mineKnown: false }, { form: false, text: null }],
      [{ mine: null }, { form: true, text: null }],
      [{ mine: review({ status: "pending" }) }, { form: false, text: "Your review is awaiting admin approval." }],
      [{ mine: review({ status: "approved" }) }, { form: false, text: "Your review is live." }],
      [
        { mine: review({ status: "rejected" }) },
        { form: false, text: "Your review wasn't approved - you can submit a new one below." },
      ],
    ];
    await mount(core.source);
    for (const [state, expected] of cases) {
      await show(core.source, state);
      expect(form() !== null, JSON.stringify(state)).toBe(expected.form);
      expect(root.querySelector('[role="status"]')?.textContent ?? null).toBe(expected.text);
    }
    expect(heading("Your review")).toBe(true);
  });

  test("a rejected review offers a new one, which starts from an empty form", async () => {
    const core = fakeCore();
    await mount(core.source, { mine: review({ status: "rejected", admin_reply: "Too short" }) });
    expect(root.textContent).toContain("Reply from Quillon team");
    await click(button("Write a new review"));
    const shown = form()!;
    expect(shown).not.toBeNull();
    expect(shown.querySelector("textarea")!.value).toBe("");
    expect([...shown.querySelectorAll<HTMLInputElement>('input[type="radio"]')].some((r) => r.checked)).toBe(false);
    expect(shown.querySelector('[role="radiogroup"]')!.getAttribute("aria-labelledby")).toBe("review-rating-label");
  });

  test("the public list: loading, empty, and cards read as text", async () => {
    const core = fakeCore();
    await mount(core.source, { loading: true });
    expect(root.textContent).toContain("Loading…");
    await show(core.source, { list: [] });
    expect(byText("No reviews yet - be the first to write one.")).toBeDefined();
    await show(core.source, {
      loadFailed: true,
      list: [
        review({ country_name: null, admin_reply: "Thanks", admin_reply_by: "Sam Staff" }),
        review({ id: 2, name: "Bo", admin_reply: "Welcome" }),
      ],
    });
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("Could not load reviews.");
    const [first, second] = [...root.querySelectorAll<HTMLElement>("article")];
    expect(first.querySelector(".review-avatar")!.textContent).toBe("AD");
    expect(first.textContent).toContain(`Unknown · ${new Date(Date.UTC(2026, 2, 1, 9, 30, 15)).toLocaleDateString()}`);
    expect(first.querySelector('[role="img"]')!.getAttribute("aria-label")).toBe("4 out of 5 stars");
    expect(first.textContent).toContain("Reply from Sam Staff");
    expect(first.querySelector("b")).toBeNull();
    expect(first.textContent).toContain("Fine <b>charts</b>");
    expect(second.textContent).toContain("Reply from Quillon team");
  });
});

describe("ReviewForm", () => {
  // jsdom has no object URLs: the test makes them, and sees which are revoked.
  function stubObjectUrls(made: string[]) {
    const create = vi.fn(() => made.shift()!);
    const revoke = vi.fn();
    Object.assign(URL, { createObjectURL: create, revokeObjectURL: revoke });
    return { create, revoke };
  }

  function pick(file: File) {
    const input = root.querySelector<HTMLInputElement>('input[type="file"]')!;
    expect(input.accept).toBe("image/png,image/jpeg,image/webp");
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    return act(async () => {
      input.dispatchEvent(new Event("change"));
    });
  }

  test("sends the rating, the text and the photo, and shows the core's message on a refusal", async () => {
    const core = fakeCore((message) =>
      message.method === "reviews.submit" && (message.params as { body: string }).body.trim() === ""
        ? { ok: false, error: { code: "InvalidArgs", message: "Write a few words about your experience" } }
        : { ok: true, value: null },
    );
    const { revoke } = stubObjectUrls(["blob:photo"]);
    await mount(core.source, { mine: null });
    await click(root.querySelector<HTMLInputElement>('input[aria-label="3 stars"]'));
    await act(async () => {
      const text = root.querySelector("textarea")!;
      text.value = "   ";
      text.dispatchEvent(new Event("input"));
    });
    await submit();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("Write a few words about your experience");

    await act(async () => {
      const text = root.querySelector("textarea")!;
      text.value = "Great app";
      text.dispatchEvent(new Event("input"));
    });
    await pick(new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], "me.png", { type: "image/png" }));
    expect(root.querySelector<HTMLImageElement>('img[alt="Chosen photo"]')!.src).toBe("blob:photo");
    await submit();
    const sent = core.calls.filter((call) => call.method === "reviews.submit").map((call) => call.params);
    expect(sent[1]).toEqual({ rating: 3, body: "Great app", photo: { name: "me.png", type: "image/png", data: "iVBORw==" } });
    expect(root.querySelector('[role="alert"]')).toBeNull();
    expect(revoke).toHaveBeenCalledWith("blob:photo");
  });

  test("Remove and leaving revoke the preview; a file over 5 MB is refused unread", async () => {
    const core = fakeCore();
    const { revoke } = stubObjectUrls(["blob:one", "blob:two"]);
    await mount(core.source, { mine: null });
    await pick(new File(["x"], "a.png", { type: "image/png" }));
    await click(button("Remove"));
    expect(revoke).toHaveBeenCalledWith("blob:one");
    expect(root.querySelector('img[alt="Chosen photo"]')).toBeNull();

    const big = new File(["x"], "big.png", { type: "image/png" });
    Object.defineProperty(big, "size", { value: 5 * 1024 * 1024 + 1 });
    const read = vi.spyOn(FileReader.prototype, "readAsDataURL");
    await pick(big);
    expect(root.querySelector('[role="alert"]')!.textContent).toBe(
      "The photo must be a PNG, JPEG or WebP picture of at most 5 MB",
    );
    expect(read).not.toHaveBeenCalled();

    await pick(new File(["y"], "b.png", { type: "image/png" }));
    await act(async () => render(null, root));
    expect(revoke).toHaveBeenCalledWith("blob:two");
  });
});
