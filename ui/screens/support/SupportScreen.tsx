// The support page: the conversations beside the open one (one pane at a time on a
// window of 780 px or less, switched by choosing a conversation and by "Back to
// conversations"), and under them the other ways to reach the support team. The chat
// itself (messages, unread count, polling, sounds) lives in the core; this page shows
// its snapshot and forwards what the user does.

import { useEffect, useMemo, useState } from "preact/hooks";
import {
  contacts as fetchContacts,
  createConversation,
  markRead,
  refreshConversations,
  useSupport,
  type SupportContact,
  type SupportId,
} from "../../bridge/support";
import { ChatPane } from "./ChatPane";
import { ContactsCard } from "./ContactsCard";
import { ConversationList } from "./ConversationList";
import { failureText } from "./text";
import "./support.css";

export type MobileView = "list" | "chat";

export function SupportScreen() {
  const support = useSupport();
  const conversations = support?.conversations ?? [];
  const messages = support?.messages ?? [];
  const [selectedId, setSelectedId] = useState<SupportId | null>(null);
  const [mobileView, setMobileView] = useState<MobileView>("list");
  const [error, setError] = useState<string | null>(null);
  const [channels, setChannels] = useState<SupportContact[]>([]);

  useEffect(() => {
    void refreshConversations().catch(() => undefined);
    fetchContacts()
      .then((list) => setChannels(Array.isArray(list) ? list : []))
      .catch(() => setChannels([]));
  }, []);

  const first = conversations[0]?.id ?? null;
  useEffect(() => {
    if (selectedId === null && first !== null) setSelectedId(first);
  }, [first, selectedId]);

  useEffect(() => {
    if (selectedId === null) return;
    setError(null);
    void markRead(selectedId).catch(() => undefined);
  }, [selectedId]);

  const choose = (id: SupportId) => {
    setSelectedId(id);
    setMobileView("chat");
  };

  const create = async (title: string): Promise<boolean> => {
    setError(null);
    try {
      const created = await createConversation(title);
      if (created && created.id !== null && created.id !== undefined) choose(created.id);
      return true;
    } catch (failure) {
      setError(failureText(failure, "Could not create conversation"));
      return false;
    }
  };

  const selected = conversations.find((conversation) => conversation.id === selectedId) ?? null;
  const shown = useMemo(
    () => (selectedId === null ? [] : messages.filter((message) => message.conversation_id === selectedId)),
    [messages, selectedId],
  );

  return (
    <div class="support-screen">
      <div class="support-panes" data-mobile-view={mobileView}>
        <section class="support-pane support-list-pane" role="region" aria-label="Conversations">
          <ConversationList conversations={conversations} selectedId={selectedId} onSelect={choose} onCreate={create} />
        </section>
        <div class="support-pane support-chat-pane">
          <ChatPane
            key={String(selectedId)}
            conversation={selected}
            hasConversations={conversations.length > 0}
            messages={shown}
            error={error}
            setError={setError}
            onBack={() => setMobileView("list")}
          />
        </div>
      </div>
      <ContactsCard contacts={channels} />
    </div>
  );
}
