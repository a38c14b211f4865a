// The support chat's sounds: "send" when the user's message went out, "receive" when
// a reply arrived. The core decides when (and never while the chat is muted); it
// sends "support://sound" with {sound: "send" | "receive"}. A refused play is ignored.

import type { Channel, Unlisten } from "../bridge/channel";
import { SUPPORT_SOUND_EVENT } from "../bridge/support";

export const CHAT_SOUND_URLS = { send: "/sounds/send.wav", receive: "/sounds/receive.wav" } as const;
export const CHAT_SOUND_VOLUME = 0.5;

export type ChatSound = keyof typeof CHAT_SOUND_URLS;

export function playChatSound(sound: ChatSound): void {
  try {
    const audio = new Audio(CHAT_SOUND_URLS[sound]);
    audio.volume = CHAT_SOUND_VOLUME;
    void audio.play()?.catch(() => undefined);
  } catch {
    // A sound that cannot play is skipped without a word.
  }
}

/** Plays the chat sounds the core asks for; the returned function stops listening. */
export function installChatSounds(ch: Channel): Unlisten {
  return ch.addEventHandler(SUPPORT_SOUND_EVENT, (payload) => {
    const sound = (payload as { sound?: unknown } | null)?.sound;
    if (sound === "send" || sound === "receive") playChatSound(sound);
  });
}
