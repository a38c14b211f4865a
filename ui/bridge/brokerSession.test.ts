import { beforeEach, expect, test, vi } from "vitest";
import type { CallMessage, Reply } from "./channel";

// The broker session's calls against a fake host behind the web view's message handler.
const calls: CallMessage[] = [];

beforeEach(() => {
  calls.length = 0;
  vi.resetModules();
  window.webkit = {
    messageHandlers: {
      quillon: {
        postMessage: async (message: unknown): Promise<Reply> => {
          const call = message as CallMessage;
          calls.push(call);
          if (call.method === "broker.toast") return { ok: true, value: 7 };
          return { ok: true, value: null };
        },
      },
    },
  };
});

test("toast sends only the options given and resolves with the core's id", async () => {
  const broker = await import("./brokerSession");
  await expect(broker.toast("Saved")).resolves.toBe(7);
  await broker.toast("Lost", "bad", { id: "conn-x", persistent: true, sound: undefined });
  await broker.dismissToast(7);
  expect(calls.map((c) => [c.method, c.params])).toEqual([
    ["broker.toast", { msg: "Saved" }],
    ["broker.toast", { msg: "Lost", kind: "bad", id: "conn-x", persistent: true }],
    ["broker.dismissToast", { id: 7 }],
  ]);
});

test("a missing balance is left out", async () => {
  const broker = await import("./brokerSession");
  await broker.setBalanceValue("CR1", undefined);
  await broker.setBalanceValue("CR1", 12.5);
  expect(calls.map((c) => c.params)).toEqual([{ loginid: "CR1" }, { loginid: "CR1", balance: 12.5 }]);
});
