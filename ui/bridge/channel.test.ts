import { describe, expect, test } from "vitest";
import { CallError, Channel, type CallMessage, type Reply } from "./channel";

/** Answers calls from a table of handlers and records what was sent. */
class FakeTransport {
  sent: CallMessage[] = [];
  constructor(private readonly answer: (message: CallMessage) => Reply) {}
  async post(message: CallMessage): Promise<Reply> {
    this.sent.push(message);
    return this.answer(message);
  }
}

describe("Channel", () => {
  test("a call resolves with the host's value and numbers each call", async () => {
    const transport = new FakeTransport((m) => ({ ok: true, value: { echoed: m.params } }));
    const channel = new Channel(transport);
    await expect(channel.call("app.info", { a: 1 })).resolves.toEqual({ echoed: { a: 1 } });
    await channel.call("app.info");
    expect(transport.sent.map((m) => [m.id, m.method])).toEqual([
      [1, "app.info"],
      [2, "app.info"],
    ]);
  });

  test("a failed call rejects with the host's error object", async () => {
    const channel = new Channel(
      new FakeTransport(() => ({ ok: false, error: { message: "nope", code: "Denied", status: 403, data: { x: 1 } } })),
    );
    const error = await channel.call("x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CallError);
    expect(error).toMatchObject({ message: "nope", code: "Denied", status: 403, data: { x: 1 }, marketData: false });
    const market = new Channel(
      new FakeTransport(() => ({ ok: false, error: { message: "No live price", code: "NoPrice", marketData: true } })),
    );
    await expect(market.call("trade.open")).rejects.toMatchObject({ message: "No live price", marketData: true });
  });

  test("events reach their handlers until the handler is removed; removing twice is harmless", () => {
    const channel = new Channel(new FakeTransport(() => ({ ok: true, value: null })));
    const seen: unknown[] = [];
    const stop = channel.addEventHandler("deep-link://new-url", (p) => seen.push(p));
    channel.addEventHandler("other", () => seen.push("wrong"));
    channel.receive({ event: "deep-link://new-url", payload: ["quillon://a"] });
    stop();
    stop();
    channel.receive({ event: "deep-link://new-url", payload: ["quillon://b"] });
    expect(seen).toEqual([["quillon://a"]]);
  });

  test("state snapshots are kept and passed to watchers", () => {
    const channel = new Channel(new FakeTransport(() => ({ ok: true, value: null })));
    expect(channel.latestState("trade")).toBeUndefined();
    const values: unknown[] = [];
    const stop = channel.watchState("trade", (v) => values.push(v));
    channel.receive({ state: "trade", value: { n: 1 } });
    channel.receive({ state: "other", value: 5 });
    stop();
    channel.receive({ state: "trade", value: { n: 2 } });
    expect(values).toEqual([{ n: 1 }]);
    expect(channel.latestState("trade")).toEqual({ n: 2 });
  });

  test("fetchState asks once per name, keeps the held value for watchers, and lets a newer snapshot win", async () => {
    let release: (reply: Reply) => void = () => undefined;
    const transport = new FakeTransport(() => ({ ok: true, value: null }));
    transport.post = (message) => {
      transport.sent.push(message);
      return new Promise((resolve) => (release = resolve));
    };
    const channel = new Channel(transport);
    const heard: unknown[] = [];
    channel.watchState("frame", (v) => heard.push(v));
    const [a, b] = [channel.fetchState("frame"), channel.fetchState("frame")];
    expect(transport.sent).toHaveLength(1);
    release({ ok: true, value: { screen: "signIn" } });
    expect(await a).toEqual({ screen: "signIn" });
    expect(await b).toEqual({ screen: "signIn" });
    expect(heard).toEqual([{ screen: "signIn" }]);
    expect(channel.latestState("frame")).toEqual({ screen: "signIn" });
    // Known now: no second question.
    expect(await channel.fetchState("frame")).toEqual({ screen: "signIn" });
    expect(transport.sent).toHaveLength(1);

    // A snapshot that arrives while asking is newer than the answer.
    const asked = channel.fetchState("trade");
    channel.receive({ state: "trade", value: { n: 2 } });
    release({ ok: true, value: { n: 1 } });
    expect(await asked).toEqual({ n: 2 });
    expect(channel.latestState("trade")).toEqual({ n: 2 });

    // A state the core holds none of stays unknown, and is asked for again next time.
    const none = channel.fetchState("update");
    release({ ok: true, value: null });
    expect(await none).toBeNull();
    expect(channel.latestState("update")).toBeUndefined();
    const again = channel.fetchState("update");
    expect(transport.sent).toHaveLength(4);
    release({ ok: false, error: { message: "gone" } });
    await expect(again).rejects.toBeInstanceOf(CallError);
  });
});
