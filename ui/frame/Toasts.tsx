// The toasts of the broker session: a column at the bottom right inside the polite
// "Notifications" live region, in the list's order, each with its kind's icon and a
// "Dismiss" button. A toast that asks for a sound plays the receive sound the first
// time its id is seen, unless the support chat's sounds are muted.

import { useEffect, useRef } from "preact/hooks";
import { dismissToast, type Toast } from "../bridge/brokerSession";
import { Icon } from "./Icon";
import type { IconName } from "./icons";

export const RECEIVE_SOUND_URL = "/sounds/receive.wav";
export const RECEIVE_SOUND_VOLUME = 0.5;

/** The receive sound; a refusal to play is not worth a word. Tests replace `play`. */
export const receiveSound = {
  play(): void {
    try {
      const audio = new Audio(RECEIVE_SOUND_URL);
      audio.volume = RECEIVE_SOUND_VOLUME;
      void audio.play()?.catch(() => undefined);
    } catch {
      // No audio here.
    }
  },
};

const ICONS: Record<string, IconName> = { good: "circle-check", bad: "alert-triangle" };

/** The toasts as the snapshot lists them; entries without an id or a text are left out. */
export function readToasts(value: unknown): Toast[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (entry): entry is Toast =>
      entry !== null &&
      typeof entry === "object" &&
      (typeof entry.id === "string" || typeof entry.id === "number") &&
      typeof entry.msg === "string",
  );
}

export function Toasts({ toasts, muted }: { toasts: unknown; muted: boolean }) {
  const list = readToasts(toasts);
  const heard = useRef(new Set<string>());

  useEffect(() => {
    for (const toast of list) {
      const key = `${typeof toast.id}:${toast.id}`;
      if (heard.current.has(key)) continue;
      heard.current.add(key);
      if (toast.sound === true && !muted) receiveSound.play();
    }
  });

  return (
    <section class="toasts" role="region" aria-label="Notifications" aria-live="polite">
      {list.map((toast) => {
        const kind = toast.kind === "good" || toast.kind === "bad" ? toast.kind : "info";
        return (
          <div key={`${typeof toast.id}:${toast.id}`} class={`toast ${kind === "info" ? "" : kind}`.trim()}>
            <Icon name={ICONS[kind] ?? "info-circle"} class="toast__icon" />
            <span class="toast__msg">{toast.msg}</span>
            <button
              type="button"
              class="field-icon-btn toast__dismiss"
              aria-label="Dismiss"
              title="Dismiss"
              onClick={() => void dismissToast(toast.id).catch(() => undefined)}
            >
              <Icon name="x" />
            </button>
          </div>
        );
      })}
    </section>
  );
}
