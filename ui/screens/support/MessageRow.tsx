// One message of the open conversation: the bubble (the user's on the right, the
// support team's on the left), the quote of the message it answers, the time and
// the delivery tick, and the reply button. A finger dragging the bubble to the right
// (touch only) moves it up to 70 px; let go at 50 px or more and the message becomes
// the one replied to.

import { useRef, useState } from "preact/hooks";
import type { SupportMessage } from "../../bridge/support";
import { Icon } from "../../frame/Icon";
import { cut, messageTime, QUOTE_LENGTH, senderOf } from "./text";

export const SWIPE_MAX_PX = 70;
export const SWIPE_REPLY_PX = 50;

interface Props {
  message: SupportMessage;
  highlighted: boolean;
  onReply: (message: SupportMessage) => void;
  onQuote: (id: SupportMessage["id"]) => void;
}

export function MessageRow({ message, highlighted, onReply, onQuote }: Props) {
  const [offset, setOffset] = useState(0);
  const drag = useRef<{ pointer: number; startX: number; offset: number } | null>(null);
  const own = message.direction === "out";
  const sender = senderOf(message.direction);
  const time = messageTime(message);
  const quote = message.reply_preview;

  const onPointerDown = (event: PointerEvent) => {
    if (event.pointerType !== "touch") return;
    drag.current = { pointer: event.pointerId, startX: event.clientX, offset: 0 };
  };
  const onPointerMove = (event: PointerEvent) => {
    const current = drag.current;
    if (!current || event.pointerId !== current.pointer) return;
    current.offset = Math.min(SWIPE_MAX_PX, Math.max(0, event.clientX - current.startX));
    setOffset(current.offset);
  };
  const onPointerEnd = (event: PointerEvent) => {
    const current = drag.current;
    if (!current || event.pointerId !== current.pointer) return;
    drag.current = null;
    setOffset(0);
    if (current.offset >= SWIPE_REPLY_PX) onReply(message);
  };

  return (
    <article
      id={`msg-${message.id}`}
      class={`support-msg ${own ? "own" : "theirs"}`}
      aria-label={`${sender}, ${time}`}
    >
      <div
        class={`support-bubble${offset > 0 ? " dragging" : ""}${highlighted ? " msg-highlight" : ""}`}
        style={offset > 0 ? { transform: `translateX(${offset}px)` } : undefined}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
      >
        {quote && (
          <button type="button" class="support-quote" aria-label="Show quoted message" onClick={() => onQuote(quote.id)}>
            <span class="support-quote__sender">{senderOf(quote.direction)}</span>
            <span class="support-quote__text">{cut(quote.body, QUOTE_LENGTH)}</span>
          </button>
        )}
        <p class="support-body">{message.body}</p>
      </div>
      <button type="button" class="field-icon-btn support-reply" title="Reply" aria-label="Reply" onClick={() => onReply(message)}>
        <Icon name="corner-up-left" />
      </button>
      <div class="support-meta">
        <time>{time}</time>
        {own &&
          (message.delivered ? (
            <span class="support-tick delivered" role="img" aria-label="Delivered">
              <Icon name="checks" />
            </span>
          ) : (
            <span class="support-tick" role="img" aria-label="Sent">
              <Icon name="check" />
            </span>
          ))}
      </div>
    </article>
  );
}
