// The chat pane of the open conversation: the header (back, title or the rename
// field, rename), the message log, the error line and the composer with the reply
// being prepared. Without an open conversation it says how to start one.

import { useEffect, useRef, useState } from "preact/hooks";
import {
  renameConversation,
  sendMessage,
  type SupportConversation,
  type SupportMessage,
} from "../../bridge/support";
import { Icon } from "../../frame/Icon";
import { MessageRow } from "./MessageRow";
import { failureText, senderOf } from "./text";

export const HIGHLIGHT_MS = 1200;
/** How near the bottom of the log still counts as following the newest message. */
const PINNED_SLACK_PX = 24;

interface Props {
  conversation: SupportConversation | null;
  hasConversations: boolean;
  messages: SupportMessage[];
  error: string | null;
  setError: (text: string | null) => void;
  onBack: () => void;
}

function ErrorLine({ error }: { error: string | null }) {
  return error ? (
    <p class="support-error" role="alert">
      {error}
    </p>
  ) : null;
}

function BackButton({ onBack }: { onBack: () => void }) {
  return (
    <button type="button" class="field-icon-btn support-back" aria-label="Back to conversations" onClick={onBack}>
      <Icon name="arrow-left" />
    </button>
  );
}

export function ChatPane(props: Props) {
  const { conversation, hasConversations, error, onBack } = props;
  if (!conversation) {
    return (
      <div class="support-chat">
        <div class="support-chat-head">
          <BackButton onBack={onBack} />
        </div>
        <div class="support-empty">
          <Icon name="messages" />
          <p>{hasConversations ? "Select a conversation to continue." : "Start a new conversation using the + button."}</p>
        </div>
        <ErrorLine error={error} />
      </div>
    );
  }
  return <OpenChat {...props} conversation={conversation} />;
}

function OpenChat({ conversation, messages, error, setError, onBack }: Props & { conversation: SupportConversation }) {
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [replyTo, setReplyTo] = useState<SupportMessage | null>(null);
  const [renaming, setRenaming] = useState(false);
  const [newTitle, setNewTitle] = useState("");
  const [highlighted, setHighlighted] = useState<SupportMessage["id"]>(null);
  const sendingNow = useRef(false);
  const renameDone = useRef(false);
  const log = useRef<HTMLDivElement>(null);
  const composer = useRef<HTMLTextAreaElement>(null);
  const renameField = useRef<HTMLInputElement>(null);
  const highlightTimer = useRef<ReturnType<typeof setTimeout>>();

  // The log follows the newest message until the user scrolls away from it, also when
  // it changes size or shows after being hidden (the narrow view's list pane in front).
  // Only a scroll at an unchanged layout is the user's: one that a resize or new
  // content caused leaves the choice as it was.
  const pinned = useRef(true);
  const layout = useRef({ height: -1, content: -1 });
  const measure = (element: HTMLElement) => {
    layout.current = { height: element.clientHeight, content: element.scrollHeight };
  };
  useEffect(() => () => clearTimeout(highlightTimer.current), []);
  useEffect(() => {
    if (!log.current) return;
    log.current.scrollTop = log.current.scrollHeight;
    measure(log.current);
  }, [conversation.id, messages.length]);
  useEffect(() => {
    const element = log.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (pinned.current) element.scrollTop = element.scrollHeight;
      measure(element);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  useEffect(() => {
    if (renaming) renameField.current?.focus();
  }, [renaming]);
  useEffect(() => {
    if (!sending) composer.current?.focus();
  }, [sending]);

  const send = async () => {
    const body = text.trim();
    if (!body || sendingNow.current || conversation.id === null) return;
    sendingNow.current = true;
    setSending(true);
    setError(null);
    try {
      await sendMessage(conversation.id, body, replyTo?.id ?? null);
      setText("");
      setReplyTo(null);
    } catch (failure) {
      setError(failureText(failure, "Could not send your message"));
    } finally {
      sendingNow.current = false;
      setSending(false);
    }
  };

  const startRename = () => {
    renameDone.current = false;
    setNewTitle(conversation.title);
    setRenaming(true);
  };
  // Enter and leaving the field both commit; whichever comes first does.
  const commitRename = async () => {
    if (renameDone.current) return;
    renameDone.current = true;
    setRenaming(false);
    const title = newTitle.trim();
    if (!title || conversation.id === null) return;
    try {
      await renameConversation(conversation.id, title);
    } catch (failure) {
      setError(failureText(failure, "Could not rename conversation"));
    }
  };

  const jumpTo = (id: SupportMessage["id"]) => {
    const row = Array.from(log.current?.children ?? []).find((element) => element.id === `msg-${id}`);
    if (id === null || !row) return;
    const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
    row.scrollIntoView?.({ behavior: reduced ? "auto" : "smooth", block: "center" });
    setHighlighted(id);
    clearTimeout(highlightTimer.current);
    highlightTimer.current = setTimeout(() => setHighlighted(null), HIGHLIGHT_MS);
  };

  return (
    <section class="support-chat" role="region" aria-label={conversation.title}>
      <div class="support-chat-head">
        <BackButton onBack={onBack} />
        {renaming ? (
          <input
            ref={renameField}
            type="text"
            class="support-rename"
            aria-label="New title"
            value={newTitle}
            onInput={(event) => setNewTitle(event.currentTarget.value)}
            onBlur={() => void commitRename()}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                void commitRename();
              } else if (event.key === "Escape") {
                renameDone.current = true;
                setRenaming(false);
              }
            }}
          />
        ) : (
          <h2 class="support-heading support-chat-title">{conversation.title}</h2>
        )}
        <button type="button" class="field-icon-btn" aria-label="Rename conversation" onClick={startRename}>
          <Icon name="pencil" />
        </button>
      </div>
      <div
        ref={log}
        class="support-log"
        role="log"
        aria-label="Messages"
        onScroll={(event) => {
          const element = event.currentTarget;
          const { height, content } = layout.current;
          if (element.clientHeight !== height || element.scrollHeight !== content) return;
          pinned.current = element.scrollHeight - element.scrollTop - element.clientHeight < PINNED_SLACK_PX;
        }}
      >
        {messages.length === 0 ? (
          <div class="support-empty">
            <Icon name="message-2" />
            <p>Send a message and our team will reply here.</p>
          </div>
        ) : (
          messages.map((message) => (
            <MessageRow
              key={String(message.id)}
              message={message}
              highlighted={highlighted !== null && message.id === highlighted}
              onReply={setReplyTo}
              onQuote={jumpTo}
            />
          ))
        )}
      </div>
      <ErrorLine error={error} />
      <div class="support-composer">
        {replyTo && (
          <div class="support-replybar">
            <div class="support-replybar__quote">
              <span class="support-replybar__sender">{senderOf(replyTo.direction)}</span>
              <span class="support-replybar__text">{replyTo.body}</span>
            </div>
            <button type="button" class="field-icon-btn" aria-label="Cancel reply" onClick={() => setReplyTo(null)}>
              <Icon name="x" />
            </button>
          </div>
        )}
        <div class="support-compose-row">
          <textarea
            ref={composer}
            rows={2}
            aria-label="Message"
            placeholder="Type a message…"
            value={text}
            disabled={sending}
            onInput={(event) => setText(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !event.shiftKey) {
                event.preventDefault();
                void send();
              }
            }}
          />
          <button
            type="button"
            class="btn accent"
            aria-label="Send message"
            disabled={sending || !text.trim()}
            onClick={() => void send()}
          >
            <Icon name="send" />
          </button>
        </div>
      </div>
    </section>
  );
}
