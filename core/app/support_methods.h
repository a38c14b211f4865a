// The support chat's bridge methods and its page snapshot.
//   support.setMuted {muted} → null (stored; a change polls at once)
//   support.refreshConversations → null
//   support.createConversation {title} → the new conversation {id, title, preview, unread_count}
//   support.renameConversation {id, title} → null
//   support.send {conversationId, body, replyTo?} → the service's answer
//   support.markRead {conversationId} → null
//   support.contacts → [{channel, url}] (telegram, email, whatsapp; openable addresses only)
// Ids are whole numbers or non-empty texts. A blank title or body is "InvalidArgs" and
// nothing is sent; the service's refusals come back with its message.
// The snapshot "support" is {muted, unreadCount, conversations, messages} (SupportChat::snapshot).
#pragma once

#include "core/app/bridge_methods.h"
#include "core/service/support_chat.h"

namespace quillon {

void addSupportMethods(BridgeMethods& methods, SupportChat& chat);

}  // namespace quillon
