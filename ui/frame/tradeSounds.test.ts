import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { Channel } from "../bridge/channel";

/** Records what a tone graph is asked to do. */
class FakeAudioContext {
  static made = 0;
  currentTime = 10;
  destination = { name: "out" };
  calls: string[] = [];
  constructor() {
    FakeAudioContext.made++;
  }
  createOscillator() {
    const calls = this.calls;
    return {
      type: "",
      frequency: { value: 0 },
      connect(target: { kind?: string }) {
        calls.push(`osc ${this.frequency.value} ${this.type} -> ${target.kind}`);
      },
      start(at: number) {
        calls.push(`start ${at.toFixed(2)}`);
      },
      stop(at: number) {
        calls.push(`stop ${at.toFixed(2)}`);
      },
    };
  }
  createGain() {
    const calls = this.calls;
    const out = this.destination;
    return {
      kind: "gain",
      gain: {
        setValueAtTime(value: number, at: number) {
          calls.push(`gain ${value} at ${at.toFixed(2)}`);
        },
        exponentialRampToValueAtTime(value: number, at: number) {
          calls.push(`ramp ${value} at ${at.toFixed(2)}`);
        },
      },
      connect(target: unknown) {
        calls.push(target === out ? "gain -> out" : "gain -> elsewhere");
      },
    };
  }
}

const sounds = () => import("./tradeSounds");

beforeEach(() => {
  vi.resetModules();
  FakeAudioContext.made = 0;
});
afterEach(() => vi.unstubAllGlobals());

describe("trade sounds", () => {
  test("the open chime is four sine tones on one reused audio context", async () => {
    const contexts: FakeAudioContext[] = [];
    vi.stubGlobal(
      "AudioContext",
      class extends FakeAudioContext {
        constructor() {
          super();
          contexts.push(this);
        }
      },
    );
    const { playOpenSound } = await sounds();
    playOpenSound();
    playOpenSound();
    expect(FakeAudioContext.made).toBe(1);
    const calls = contexts[0].calls;
    expect(calls.slice(0, 6)).toEqual([
      "osc 523 sine -> gain",
      "gain -> out",
      "gain 0.18 at 10.00",
      "ramp 0.001 at 10.06",
      "start 10.00",
      "stop 10.08",
    ]);
    expect(calls.filter((c) => c.startsWith("osc"))).toEqual([
      "osc 523 sine -> gain",
      "osc 659 sine -> gain",
      "osc 784 sine -> gain",
      "osc 1047 sine -> gain",
      "osc 523 sine -> gain",
      "osc 659 sine -> gain",
      "osc 784 sine -> gain",
      "osc 1047 sine -> gain",
    ]);
    expect(calls.slice(18, 24)).toEqual([
      "osc 1047 sine -> gain",
      "gain -> out",
      "gain 0.14 at 10.18",
      "ramp 0.001 at 10.58",
      "start 10.18",
      "stop 10.60",
    ]);
  });

  test("no audio on the platform: the open chime is skipped quietly", async () => {
    vi.stubGlobal(
      "AudioContext",
      class {
        constructor() {
          throw new Error("no audio device");
        }
      },
    );
    const { playOpenSound } = await sounds();
    expect(() => playOpenSound()).not.toThrow();
  });

  test("the close sound plays the asset at 0.85 and a refusal is ignored", async () => {
    const played: { src: string; volume: number }[] = [];
    let refuse: "reject" | "throw" = "reject";
    vi.stubGlobal(
      "Audio",
      class {
        volume = 1;
        constructor(readonly src: string) {}
        play() {
          played.push({ src: this.src, volume: this.volume });
          if (refuse === "throw") throw new Error("NotAllowedError");
          return Promise.reject(new Error("NotAllowedError"));
        }
      },
    );
    const { playCloseSound } = await sounds();
    playCloseSound();
    refuse = "throw";
    expect(() => playCloseSound()).not.toThrow();
    await Promise.resolve();
    expect(played).toEqual([
      { src: "/sounds/close.mp3", volume: 0.85 },
      { src: "/sounds/close.mp3", volume: 0.85 },
    ]);
  });

  test("the core's sound events play the matching sound until the listener is removed", async () => {
    const played: string[] = [];
    vi.stubGlobal(
      "Audio",
      class {
        volume = 1;
        constructor(readonly src: string) {}
        play() {
          played.push(this.src);
          return Promise.resolve();
        }
      },
    );
    vi.stubGlobal("AudioContext", FakeAudioContext);
    const { installTradeSounds } = await sounds();
    const ch = new Channel({ post: async () => ({ ok: true, value: null }) });
    const stop = installTradeSounds(ch);
    ch.receive({ event: "trade://sound", payload: { sound: "close" } });
    ch.receive({ event: "trade://sound", payload: { sound: "open" } });
    ch.receive({ event: "trade://sound", payload: null });
    expect(played).toEqual(["/sounds/close.mp3"]);
    expect(FakeAudioContext.made).toBe(1);
    stop();
    ch.receive({ event: "trade://sound", payload: { sound: "close" } });
    expect(played).toHaveLength(1);
  });
});
