// Test helpers for the cards: a fake core behind the web view's message handler (the
// cards take no props and reach the core through the page's one channel), and lookups
// by accessible name as a person would find things.

import { render, type ComponentChildren } from "preact";
import { act } from "preact/test-utils";
import type { CallMessage } from "../../bridge/channel";
import { channel } from "../../bridge/channel";

type Handler = (params: Record<string, unknown>) => unknown;

export interface FakeCore {
  calls: CallMessage[];
  /** How a method answers: a value, or a throw (an Error with an optional `code`) for a failure. */
  answer(method: string, handler: Handler): void;
  /** The calls of one method, with their parameters. */
  paramsOf(method: string): Record<string, unknown>[];
  deliver(state: string, value: unknown): Promise<void>;
}

/** Makes a call of `method` wait until the returned function is called. */
export function held(): { handler: Handler; release: (value?: unknown) => void } {
  const waiting: ((value: unknown) => void)[] = [];
  return {
    handler: () => new Promise((resolve) => waiting.push(resolve)),
    release: (value = null) => waiting.splice(0).forEach((resolve) => resolve(value)),
  };
}

export function installFakeCore(): FakeCore {
  const handlers = new Map<string, Handler>();
  const calls: CallMessage[] = [];
  window.webkit = {
    messageHandlers: {
      quillon: {
        async postMessage(raw: unknown) {
          const message = raw as CallMessage;
          calls.push(message);
          const handler = handlers.get(message.method);
          try {
            return { ok: true, value: handler ? await handler(message.params as Record<string, unknown>) : null };
          } catch (failure) {
            const error = failure as Error & { code?: string };
            return { ok: false, error: { message: error.message, code: error.code } };
          }
        },
      },
    },
  };
  channel();
  return {
    calls,
    answer: (method, handler) => handlers.set(method, handler),
    paramsOf: (method) => calls.filter((c) => c.method === method).map((c) => c.params as Record<string, unknown>),
    deliver: (state, value) => act(() => channel().receive({ state, value })),
  };
}

export const root = document.createElement("div");
document.body.append(root);

export async function mount(node: ComponentChildren) {
  await act(async () => render(node, root));
  await settle();
}

export async function unmount() {
  await act(async () => render(null, root));
}

/** Lets pending answers of the fake core land. */
export async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => await Promise.resolve());
}

export function button(name: string): HTMLButtonElement {
  const found = [...root.querySelectorAll("button")].find(
    (b) => (b.getAttribute("aria-label") ?? b.textContent?.trim()) === name,
  );
  if (!found) throw new Error(`no button "${name}" in: ${root.textContent}`);
  return found;
}

export function field(label: string): HTMLInputElement {
  const labelled = [...root.querySelectorAll("label")].find((l) => l.textContent?.trim() === label);
  const input = labelled?.htmlFor
    ? root.querySelector<HTMLInputElement>(`#${labelled.htmlFor}`)
    : labelled?.querySelector("input");
  if (!input) throw new Error(`no field "${label}" in: ${root.textContent}`);
  return input;
}

export function alertText(): string | null {
  return root.querySelector('[role="alert"]')?.textContent ?? null;
}

export async function click(element: HTMLElement) {
  await act(async () => element.click());
  await settle();
}

export async function type(input: HTMLInputElement, value: string) {
  await act(async () => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export async function press(element: HTMLElement, key: string) {
  await act(async () => {
    element.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });
  await settle();
}

export async function mouseDown(element: Element) {
  await act(async () => {
    element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
  });
  await settle();
}

/** A failure the fake core answers with. */
export function failure(message: string, code = "service_error"): Error {
  return Object.assign(new Error(message), { code });
}
