import { beforeEach, describe, expect, test, vi } from "vitest";
import type { CallMessage, Reply } from "./channel";

// The host bridge against a fake host behind the web view's message handler.
const calls: CallMessage[] = [];
let nextListenId = 1;

beforeEach(() => {
  calls.length = 0;
  vi.resetModules();
  window.webkit = {
    messageHandlers: {
      quillon: {
        postMessage: async (message: unknown): Promise<Reply> => {
          const call = message as CallMessage;
          calls.push(call);
          if (call.method === "event.listen") return { ok: true, value: nextListenId++ };
          if (call.method === "event.unlisten") return { ok: true, value: null };
          if (call.method === "deepLink.getCurrent") return { ok: true, value: ["quillon://deriv-callback?code=1"] };
          return { ok: false, error: { message: `unknown method \`${call.method}\``, code: "UnknownMethod" } };
        },
      },
    },
  };
});

describe("host bridge", () => {
  test("listen delivers events until unlistened, and unlisten tells the host once", async () => {
    const host = await import("./host");
    const seen: unknown[] = [];
    const stop = await host.listen("deep-link://new-url", (p) => seen.push(p));
    window.__quillonReceive!({ event: "deep-link://new-url", payload: ["quillon://a"] });
    stop();
    stop();
    window.__quillonReceive!({ event: "deep-link://new-url", payload: ["quillon://b"] });
    expect(seen).toEqual([["quillon://a"]]);
    expect(calls.filter((c) => c.method === "event.unlisten")).toHaveLength(1);
  });

  test("once delivers only the first event", async () => {
    const host = await import("./host");
    const seen: unknown[] = [];
    await host.once("quillon-sessions", (p) => seen.push(p));
    window.__quillonReceive!({ event: "quillon-sessions", payload: 1 });
    window.__quillonReceive!({ event: "quillon-sessions", payload: 2 });
    expect(seen).toEqual([1]);
  });

  test("a failing call rejects with the host's message and code", async () => {
    const host = await import("./host");
    await expect(host.invoke("nope.nothing")).rejects.toMatchObject({ code: "UnknownMethod" });
    await expect(host.getCurrentDeepLink()).resolves.toEqual(["quillon://deriv-callback?code=1"]);
  });
});
