import { afterEach, describe, expect, test, vi } from "vitest";
import { Channel } from "../bridge/channel";
import { installChatSounds } from "./chatSounds";

function fakeAudio(play: () => Promise<void>) {
  const made: { url: string; volume: number }[] = [];
  vi.stubGlobal(
    "Audio",
    class {
      volume = 1;
      constructor(readonly url: string) {
        made.push(this);
      }
      play = play;
    },
  );
  return made;
}

afterEach(() => vi.unstubAllGlobals());

describe("chat sounds", () => {
  test("each sound event plays its file at half volume; other payloads play nothing", () => {
    const made = fakeAudio(() => Promise.resolve());
    const source = new Channel({ post: async () => ({ ok: true, value: null }) });
    const stop = installChatSounds(source);
    source.receive({ event: "support://sound", payload: { sound: "receive" } });
    source.receive({ event: "support://sound", payload: { sound: "send" } });
    source.receive({ event: "support://sound", payload: { sound: "open" } });
    source.receive({ event: "support://sound", payload: null });
    expect(made).toEqual([
      expect.objectContaining({ url: "/sounds/receive.wav", volume: 0.5 }),
      expect.objectContaining({ url: "/sounds/send.wav", volume: 0.5 }),
    ]);
    stop();
    source.receive({ event: "support://sound", payload: { sound: "send" } });
    expect(made).toHaveLength(2);
  });

  test("a refused play is ignored", async () => {
    const refused = vi.fn(() => Promise.reject(new DOMException("not allowed", "NotAllowedError")));
    fakeAudio(refused);
    const source = new Channel({ post: async () => ({ ok: true, value: null }) });
    installChatSounds(source);
    expect(() => source.receive({ event: "support://sound", payload: { sound: "receive" } })).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(refused).toHaveBeenCalledTimes(1);
  });
});
