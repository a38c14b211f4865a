// The service's announcements on the Dashboard: one card per broadcast the user has
// not dismissed, and the dialog a card opens. "Dismiss" dismisses it for good (the
// service session tells the service and drops it, so the card and the badge go); the
// backdrop and Escape only close the dialog. Service texts render as text.

import { useState } from "preact/hooks";
import { dismissBroadcast, SERVICE_SESSION_STATE, type ServiceSessionState } from "../../bridge/serviceSession";
import { channel, type Channel } from "../../bridge/channel";
import { useCoreState } from "../../bridge/state";
import { Icon } from "../../frame/Icon";
import { Modal } from "../../frame/Modal";
import { logPageError } from "../../frame/pageErrors";
import "./broadcasts.css";
import type { IconName } from "../../frame/icons";

export interface Broadcast {
  id: number | string;
  type: string;
  title: string;
  body: string;
}

export interface BroadcastStyle {
  /** The colour's name among the theme's tokens. */
  tone: "amber" | "sell" | "blue";
  badge: "b-amber" | "b-red" | "b-blue";
  icon: IconName;
  /** The badge's text: the type itself. */
  label: string;
}

const STYLES: Record<string, Omit<BroadcastStyle, "label">> = {
  promo: { tone: "amber", badge: "b-amber", icon: "gift" },
  alert: { tone: "sell", badge: "b-red", icon: "alert-triangle" },
  update: { tone: "blue", badge: "b-blue", icon: "info-circle" },
};

/** A type outside the table is styled as "update"; its badge keeps its own text. */
export function broadcastStyle(type: string): BroadcastStyle {
  return { ...(Object.prototype.hasOwnProperty.call(STYLES, type) ? STYLES[type] : STYLES.update), label: type || "update" };
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

/** The broadcasts of the account state, read member by member. */
export function readBroadcasts(list: unknown): Broadcast[] {
  if (!Array.isArray(list)) return [];
  const out: Broadcast[] = [];
  for (const item of list) {
    if (item === null || typeof item !== "object") continue;
    const given = item as Record<string, unknown>;
    if (typeof given.id !== "number" && typeof given.id !== "string") continue;
    out.push({ id: given.id, type: text(given.type) || "update", title: text(given.title), body: text(given.body) });
  }
  return out;
}

export function Broadcasts({ source = channel() }: { source?: Channel }) {
  const session = useCoreState<ServiceSessionState>(SERVICE_SESSION_STATE, source);
  const broadcasts = readBroadcasts(session?.account?.broadcasts);
  const [openId, setOpenId] = useState<Broadcast["id"] | null>(null);
  const open = broadcasts.find((broadcast) => broadcast.id === openId) ?? null;
  if (broadcasts.length === 0) return null;

  const dismiss = (broadcast: Broadcast) => {
    setOpenId(null);
    void dismissBroadcast(broadcast.id, source).catch((error: unknown) => logPageError("dismissing a broadcast failed", error));
  };

  return (
    <section class="broadcasts" aria-label="Announcements">
      {broadcasts.map((broadcast) => {
        const style = broadcastStyle(broadcast.type);
        return (
          <button
            key={broadcast.id}
            type="button"
            class={`broadcast-card tone-line-${style.tone}`}
            aria-label={broadcast.title}
            onClick={() => setOpenId(broadcast.id)}
          >
            <Icon name={style.icon} class={`broadcast-card__icon tone-${style.tone}`} />
            <span class="broadcast-card__text">
              <span class="broadcast-card__title">{broadcast.title}</span>
              <span class="broadcast-card__body">{broadcast.body}</span>
            </span>
            <span class={`badge ${style.badge}`}>{style.label}</span>
          </button>
        );
      })}
      {open && <BroadcastDialog broadcast={open} onClose={() => setOpenId(null)} onDismiss={() => dismiss(open)} />}
    </section>
  );
}

function BroadcastDialog({ broadcast, onClose, onDismiss }: { broadcast: Broadcast; onClose: () => void; onDismiss: () => void }) {
  const style = broadcastStyle(broadcast.type);
  return (
    <Modal labelledBy="broadcast-dialog-title" initialFocus=".broadcast-dialog__dismiss" onCancel={onClose} backdropCancels class="broadcast-dialog">
      <Icon name={style.icon} class={`broadcast-dialog__icon tone-${style.tone}`} />
      <h2 id="broadcast-dialog-title" class="broadcast-dialog__title">
        {broadcast.title}
      </h2>
      <p class="broadcast-dialog__body">{broadcast.body}</p>
      <button type="button" class="btn accent broadcast-dialog__dismiss" onClick={onDismiss}>
        <Icon name="check" />
        Dismiss
      </button>
    </Modal>
  );
}
