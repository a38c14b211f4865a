// The trade sounds: a short rising chime when a batch or a bot opens a trade, and
// a recorded close sound when trades close. The core decides when; it sends
// "trade://sound" with {sound: "open" | "close"}. These sounds ignore the support
// chat's mute, which silences only the chat and its toasts.

import type { Channel, Unlisten } from "../bridge/channel";

export interface Tone {
  freq: number;
  delay: number; // seconds after the call
  length?: number; // seconds
  gain?: number;
  wave?: OscillatorType;
}

/** The open chime: C5, E5, G5, then a longer, softer C6. */
export const OPEN_TONES: readonly Tone[] = [
  { freq: 523, delay: 0, length: 0.06, gain: 0.18 },
  { freq: 659, delay: 0.06, length: 0.06, gain: 0.18 },
  { freq: 784, delay: 0.12, length: 0.06, gain: 0.18 },
  { freq: 1047, delay: 0.18, length: 0.4, gain: 0.14 },
];

export const CLOSE_SOUND_URL = "/sounds/close.mp3";
export const CLOSE_SOUND_VOLUME = 0.85;

let context: AudioContext | undefined;

/** The one audio context, made on first use; none where the platform has no audio. */
function audioContext(): AudioContext | undefined {
  if (!context) {
    try {
      context = new AudioContext();
    } catch {
      return undefined;
    }
  }
  return context;
}

/** One enveloped tone: the gain starts at `gain` and falls exponentially to 0.001 over its length. */
export function playTone(ctx: AudioContext, tone: Tone): void {
  const length = tone.length ?? 0.13;
  const gainValue = tone.gain ?? 0.15;
  const oscillator = ctx.createOscillator();
  const gain = ctx.createGain();
  oscillator.type = tone.wave ?? "sine";
  oscillator.frequency.value = tone.freq;
  oscillator.connect(gain);
  gain.connect(ctx.destination);
  const t0 = ctx.currentTime + tone.delay;
  gain.gain.setValueAtTime(gainValue, t0);
  gain.gain.exponentialRampToValueAtTime(0.001, t0 + length);
  oscillator.start(t0);
  oscillator.stop(t0 + length + 0.02);
}

export function playOpenSound(): void {
  const ctx = audioContext();
  if (!ctx) return;
  try {
    for (const tone of OPEN_TONES) playTone(ctx, tone);
  } catch {
    // A refused sound is not worth a word to the trader.
  }
}

export function playCloseSound(): void {
  try {
    const audio = new Audio(CLOSE_SOUND_URL);
    audio.volume = CLOSE_SOUND_VOLUME;
    void audio.play()?.catch(() => undefined);
  } catch {
    // As above: a refusal to play is ignored.
  }
}

/** Plays the sounds the core asks for; the returned function stops listening. */
export function installTradeSounds(ch: Channel): Unlisten {
  return ch.addEventHandler("trade://sound", (payload) => {
    const sound = (payload as { sound?: unknown } | null)?.sound;
    if (sound === "open") playOpenSound();
    else if (sound === "close") playCloseSound();
  });
}
