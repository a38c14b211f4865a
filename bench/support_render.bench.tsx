// The support page rendering a conversation of 1000 messages beside one of 10, in one
// run (jsdom, so the figures compare the page's own work, not WebKit's layout). Run
// with `bench/run support`.
import { render } from "preact";
import { act } from "preact/test-utils";
import { bench, describe } from "vitest";
import { channel } from "../ui/bridge/channel";
import type { SupportMessage, SupportState } from "../ui/bridge/support";
import { SupportScreen } from "../ui/screens/support/SupportScreen";

window.webkit = {
  messageHandlers: { quillon: { postMessage: async () => ({ ok: true, value: null }) } },
};

function stateWith(count: number, variant: number): SupportState {
  const messages: SupportMessage[] = [];
  for (let i = 1; i <= count; ++i) {
    messages.push({
      id: i,
      conversation_id: 1,
      direction: i % 3 === 0 ? "in" : "out",
      body: `Message ${i} of the conversation, long enough to wrap once or twice in a bubble ${variant}`,
      created_at: "2024-05-01 10:00:00",
      createdAtMs: Date.UTC(2024, 4, 1, 10, 0, i % 60),
      delivered: i % 5 !== 0,
      reply_preview: i % 4 === 0 ? { id: i - 1, direction: "out", body: `Message ${i - 1}` } : null,
    });
  }
  return {
    muted: false,
    unreadCount: 0,
    conversations: [{ id: 1, title: "Deposit question", preview: "Hello", unread_count: 0 }],
    messages,
  };
}

const root = document.createElement("div");
document.body.append(root);

async function renderWith(count: number) {
  const first = stateWith(count, 0);
  await act(async () => render(<SupportScreen />, root));
  await act(async () => channel().receive({ state: "support", value: first }));
  // A new snapshot (every body changed) re-renders the whole log.
  await act(async () => channel().receive({ state: "support", value: stateWith(count, 1) }));
  await act(async () => render(null, root));
}

describe("support page render", () => {
  bench("10 messages", () => renderWith(10), { time: 1000 });
  bench("1000 messages", () => renderWith(1000), { time: 0, iterations: 5 });
});
