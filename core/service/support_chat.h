// SupportChat is the user's chat with the support team while the main frame is
// shown: the last polled messages and unread count, the conversation list, the sound
// mute, and the operations the support page calls. It polls the service at once when
// the main frame appears and then every 5000 ms; leaving the main frame (sign-out
// included) stops the polling and forgets everything but the mute, so the next user
// never sees the last one's messages. Only the mute is stored (`quillon_sound_mute`,
// "1" muted; anything else is not).
//
// Sounds are decided here and played by the page: "receive" when a poll after the
// first brings a reply never seen before (once per poll), "send" after a message went
// out; neither while muted. The first poll after entering is silent, so replies that
// came while the program was closed make no sound.
//
// Polls from the timer, from `send` and from `markRead` may overlap. Each poll (and
// each list fetch) is numbered when it starts, and an answer older than the last one
// applied is dropped whole (no sound, no change), so a late answer never replaces
// newer data. Answers that arrive after the chat left the main frame are dropped too.
//
// Owned by ClientCore, which follows the frame gate to call enterMainFrame and
// leaveMainFrame. Main loop only; listeners run synchronously. Work still under way
// when the chat is destroyed completes without touching it.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/async/scheduler.h"
#include "core/async/unsubscribe.h"
#include "core/service/service_client.h"
#include "core/store/local_store.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

/** A `created_at` text ("YYYY-MM-DD HH:MM:SS", UTC) as milliseconds since the epoch; none when it is not a real time.
 */
std::optional<int64_t> supportTimeMs(std::string_view createdAt);

/**
 * What the page sees of one polled message: `id`, `conversation_id`, `direction`,
 * `body`, `created_at`, `createdAtMs` (or null), `delivered` and `reply_preview`
 * ({`id`, `direction`, `body`} or null). Members of the wrong type read as empty.
 */
nlohmann::json supportMessageView(const nlohmann::json& message);

/** One conversation as the page sees it: `id`, `title`, `preview` (or null), `unread_count`. */
nlohmann::json supportConversationView(const nlohmann::json& conversation);

/**
 * The contact channels of a `metaContacts` answer as [{channel, url}], in the order
 * telegram, email, whatsapp, keeping only addresses the desktop opener takes.
 */
nlohmann::json supportContacts(const nlohmann::json& answer);

class SupportChat {
 public:
  static constexpr int64_t kPollIntervalMs = 5'000;
  static constexpr const char* kMuteKey = "quillon_sound_mute";

  /** `local` keeps the mute; it is read here once. */
  SupportChat(Scheduler& scheduler, ServiceClient& service, KeyValueStore& local);
  SupportChat(const SupportChat&) = delete;
  SupportChat& operator=(const SupportChat&) = delete;

  /** The main frame appeared: starts afresh (nothing of before is kept), polls at once and every 5000 ms. */
  void enterMainFrame();
  /** The main frame went: stops polling and forgets all but the mute. */
  void leaveMainFrame();
  bool inMainFrame() const { return inMainFrame_; }

  bool muted() const { return muted_; }
  int64_t unreadCount() const { return unreadCount_; }
  /** The last polled messages (views), in the service's order. */
  const nlohmann::json& messages() const { return messages_; }
  /** The last fetched conversations (views). */
  const nlohmann::json& conversations() const { return conversations_; }
  /** The page's snapshot "support": {muted, unreadCount, conversations, messages}. */
  nlohmann::json snapshot() const;

  /** Something the snapshot shows changed. */
  [[nodiscard]] Unsubscribe onChange(std::function<void()> listener);
  /** The page should play "send" or "receive". */
  [[nodiscard]] Unsubscribe onSound(std::function<void(const std::string& sound)> listener);

  /** Sets and stores the mute; a change restarts the polling cycle (a poll now, then every 5000 ms). */
  void setMuted(bool muted);
  /** One poll now; does nothing outside the main frame. Never fails. */
  Task<Unit> poll();
  /** Fetches the conversation list; failures ignored. */
  Task<Unit> refreshConversations();
  /** Creates a conversation, refreshes the list, answers the new conversation. A blank title is "InvalidArgs". */
  Task<nlohmann::json> createConversation(std::string title);
  /** Renames, then refreshes the list; answers null. A blank title is "InvalidArgs". */
  Task<nlohmann::json> renameConversation(nlohmann::json id, std::string title);
  /**
   * Sends a message (a blank one is "InvalidArgs" and nothing goes out); then the send
   * sound, then a poll and a list refresh together. Answers the service's answer once
   * both are done; a refusal is the service's error as it came.
   */
  Task<nlohmann::json> send(nlohmann::json conversationId, std::string body, std::optional<nlohmann::json> replyTo);
  /** Marks the conversation read, then polls and refreshes the list; failures ignored. */
  Task<Unit> markRead(nlohmann::json conversationId);
  /** The contact channels (see supportContacts); a failure is the service's error. */
  Task<nlohmann::json> contacts();

 private:
  static Task<Unit> pollTask(WeakRef<SupportChat> self, Task<nlohmann::json> asking, uint64_t epoch, uint64_t number);
  static Task<Unit> listTask(WeakRef<SupportChat> self, Task<nlohmann::json> asking, uint64_t epoch, uint64_t number);
  static Task<nlohmann::json> createTask(WeakRef<SupportChat> self, Task<nlohmann::json> asking);
  static Task<nlohmann::json> renameTask(WeakRef<SupportChat> self, Task<nlohmann::json> asking);
  static Task<nlohmann::json> sendTask(WeakRef<SupportChat> self, Task<nlohmann::json> asking);
  static Task<Unit> markReadTask(WeakRef<SupportChat> self, Task<nlohmann::json> asking);
  static Task<Unit> pollAndRefresh(WeakRef<SupportChat> self);

  void applyPoll(uint64_t number, const nlohmann::json& answer);
  void applyList(uint64_t number, const nlohmann::json& answer);
  void startPolling();
  void clearChat();
  void changed() { changeListeners_.notify(); }

  Scheduler& scheduler_;
  ServiceClient& service_;
  KeyValueStore& local_;
  bool muted_ = false;
  bool inMainFrame_ = false;
  uint64_t epoch_ = 0;  // moves on at each entry and exit; answers of an older one are dropped
  uint64_t polls_ = 0, lastPollApplied_ = 0;
  uint64_t lists_ = 0, lastListApplied_ = 0;
  nlohmann::json messages_ = nlohmann::json::array();
  nlohmann::json conversations_ = nlohmann::json::array();
  int64_t unreadCount_ = 0;
  std::set<std::string> seenIds_;
  bool firstPollDone_ = false;
  Timer pollTimer_;
  ListenerList<> changeListeners_;
  ListenerList<const std::string&> soundListeners_;
  WeakFactory<SupportChat> weak_{this};  // last: invalidated first
};

}  // namespace quillon
