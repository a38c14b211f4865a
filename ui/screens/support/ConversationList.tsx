// The list pane: the title, the "New conversation" button with its title row, and the
// conversations, each with its title, its preview cut at 40 characters and the
// number of unread replies.

import { useEffect, useRef, useState } from "preact/hooks";
import type { SupportConversation, SupportId } from "../../bridge/support";
import { Icon } from "../../frame/Icon";
import { cut, PREVIEW_LENGTH } from "./text";

interface Props {
  conversations: SupportConversation[];
  selectedId: SupportId | null;
  onSelect: (id: SupportId) => void;
  /** Creates a conversation with a title that is not blank; resolves true when it was created. */
  onCreate: (title: string) => Promise<boolean>;
}

export function conversationName(conversation: SupportConversation): string {
  const unread = conversation.unread_count;
  return unread > 0 ? `${conversation.title}, ${unread} unread` : conversation.title;
}

export function ConversationList({ conversations, selectedId, onSelect, onCreate }: Props) {
  const [creating, setCreating] = useState(false);
  const [title, setTitle] = useState("");
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (creating) field.current?.focus();
  }, [creating]);

  const create = async () => {
    const kept = title.trim();
    if (!kept) return;
    if (await onCreate(kept)) {
      setCreating(false);
      setTitle("");
    }
  };

  return (
    <div class="support-list-inner">
      <div class="support-list-head">
        <h2 class="support-heading">Conversations</h2>
        <button
          type="button"
          class="field-icon-btn"
          aria-label="New conversation"
          aria-expanded={creating}
          onClick={() => setCreating(!creating)}
        >
          <Icon name="plus" />
        </button>
      </div>
      {creating && (
        <div class="support-title-row">
          <input
            ref={field}
            type="text"
            aria-label="Conversation title"
            placeholder="Conversation title…"
            value={title}
            onInput={(event) => setTitle(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                void create();
              }
            }}
          />
          <button
            type="button"
            class="btn accent"
            aria-label="Create conversation"
            disabled={!title.trim()}
            onClick={() => void create()}
          >
            <Icon name="check" />
          </button>
        </div>
      )}
      {conversations.length === 0 ? (
        <p class="support-muted">No conversations yet</p>
      ) : (
        <ul class="support-conversations">
          {conversations.map((conversation) => {
            const selected = conversation.id === selectedId;
            return (
              <li key={String(conversation.id)}>
                <button
                  type="button"
                  class={`support-conversation${selected ? " selected" : ""}`}
                  aria-label={conversationName(conversation)}
                  aria-current={selected ? "true" : undefined}
                  onClick={() => conversation.id !== null && onSelect(conversation.id)}
                >
                  <span class="support-conversation__title">{conversation.title}</span>
                  <span class="support-conversation__preview">
                    {conversation.preview ? cut(conversation.preview, PREVIEW_LENGTH) : "No messages yet"}
                  </span>
                  {conversation.unread_count > 0 && <span class="badge red">{conversation.unread_count}</span>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
