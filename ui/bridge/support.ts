// The page side of the support chat the core keeps: its snapshot ("support"), the
// chat's operations and the contact channels. The core polls, counts unread replies
// and decides the sounds ("support://sound", played by frame/chatSounds.ts); the page
// shows what the snapshot holds and forwards what the user does.

import { channel, type Channel } from "./channel";
import { useCoreState } from "./state";

export type SupportId = number | string;

export interface SupportQuote {
  id: SupportId | null;
  direction: string;
  body: string;
}

export interface SupportMessage {
  id: SupportId | null;
  conversation_id: SupportId | null;
  direction: "in" | "out" | string;
  body: string;
  created_at: string | null;
  /** `created_at` read as UTC by the core; null when it was not a real time. */
  createdAtMs: number | null;
  delivered: boolean;
  reply_preview: SupportQuote | null;
}

export interface SupportConversation {
  id: SupportId | null;
  title: string;
  preview: string | null;
  unread_count: number;
}

export interface SupportState {
  muted: boolean;
  unreadCount: number;
  conversations: SupportConversation[];
  messages: SupportMessage[];
}

export type ContactChannel = "telegram" | "email" | "whatsapp";

export interface SupportContact {
  channel: ContactChannel;
  url: string;
}

export const SUPPORT_STATE = "support";
export const SUPPORT_SOUND_EVENT = "support://sound";

export const setMuted = (muted: boolean) => channel().call<null>("support.setMuted", { muted });
export const refreshConversations = () => channel().call<null>("support.refreshConversations");
export const createConversation = (title: string) =>
  channel().call<SupportConversation | null>("support.createConversation", { title });
export const renameConversation = (id: SupportId, title: string) =>
  channel().call<null>("support.renameConversation", { id, title });
export const sendMessage = (conversationId: SupportId, body: string, replyTo: SupportId | null) =>
  channel().call<unknown>("support.send", { conversationId, body, replyTo });
export const markRead = (conversationId: SupportId) => channel().call<null>("support.markRead", { conversationId });
export const contacts = () => channel().call<SupportContact[]>("support.contacts");
export const openExternal = (url: string) => channel().call<null>("app.openExternal", { url });

export function useSupport(source: Channel = channel()): SupportState | undefined {
  return useCoreState<SupportState>(SUPPORT_STATE, source) ?? undefined;
}
