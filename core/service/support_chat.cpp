/*
 * Turns the service's support answers into fixed-shape views for the page and keeps one
 * SupportChat's copy of them. Free functions normalize messages and conversations, parse server
 * times to milliseconds since 1970 and filter contact links. SupportChat polls only between
 * enterMainFrame and leaveMainFrame; each request's coroutine carries a WeakRef plus the epoch and
 * sequence number current when it started, so answers that arrive after the object is gone, after
 * a frame change, or behind a newer answer are dropped. Listeners hear of changes through onChange
 * and of send or receive sounds through onSound unless muted.
 */
#include "core/service/support_chat.h"

#include "core/util/external_url.h"
#include "core/util/json_read.h"
#include "core/util/log.h"

namespace quillon {
namespace {

// Returns a copy of the member, or JSON null when memberAt finds none.
nlohmann::json memberOrNull(const nlohmann::json& object, const char* key) {
  const nlohmann::json* member = memberAt(object, key);
  return member != nullptr ? *member : nlohmann::json(nullptr);
}

std::optional<std::string> textOrNone(const nlohmann::json& object, const char* key) { return textAt(object, key); }

// Empty or all-blank text gives an empty string; "  hi\n" gives "hi".
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Reads `count` decimal digits at `at`; none when any is not a digit.
std::optional<int> digits(std::string_view text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// 2000 is a leap year, 1900 is not.
bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12; supportTimeMs checks it before calling.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Counts years from March, so the leap day falls at the end; 1970-01-01 becomes year 1969, month
  // 1, era 4, year of era 369, day of year 306, day of era 135,080, and 4 × 146,097 + 135,080 −
  // 719,468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Rounds the era toward negative infinity for years before 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Returns the trimmed text, so what is sent to the service has no surrounding blanks.
Result<std::string> nonBlank(const std::string& text, const char* name) {
  std::string kept = trimmed(text);
  if (kept.empty()) return Error::make("InvalidArgs", std::string("argument `") + name + "` must not be blank");
  return kept;
}

Task<nlohmann::json> contactsTask(Task<nlohmann::json> asking) {
  auto answer = co_await asking;
  if (!answer.ok()) co_return answer.error();
  co_return supportContacts(answer.value());
}

}  // namespace

// Accepts a space or "T" between date and time and applies no time-zone offset: "1970-01-02
// 00:00:01" gives 86,401,000.
std::optional<int64_t> supportTimeMs(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS", read field by field: the page's date parser refuses the blank.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Day ranges follow the month and year: "2023-02-29" is refused, "2024-02-29" accepted.
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
  // A leap second such as ":60" is refused.
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const int64_t days = daysFromCivil(*year, *month, *day);
  return ((days * 24 + *hour) * 60 + *minute) * 60'000 + int64_t{*second} * 1000;
}

// Every field is always present: missing text becomes "", a missing id null, delivered false, and
// createdAtMs null when created_at is absent or does not parse.
nlohmann::json supportMessageView(const nlohmann::json& message) {
  auto createdAt = textOrNone(message, "created_at");
  auto createdAtMs = createdAt ? supportTimeMs(*createdAt) : std::nullopt;
  nlohmann::json quoted = nullptr;
  // reply_preview is kept only when it is an object; anything else becomes null.
  if (const nlohmann::json* preview = objectAt(message, "reply_preview")) {
    quoted = {{"id", memberOrNull(*preview, "id")},
              {"direction", textOrNone(*preview, "direction").value_or("")},
              {"body", textOrNone(*preview, "body").value_or("")}};
  }
  return {{"id", memberOrNull(message, "id")},
          {"conversation_id", memberOrNull(message, "conversation_id")},
          {"direction", textOrNone(message, "direction").value_or("")},
          {"body", textOrNone(message, "body").value_or("")},
          {"created_at", createdAt ? nlohmann::json(*createdAt) : nlohmann::json(nullptr)},
          {"createdAtMs", createdAtMs ? nlohmann::json(*createdAtMs) : nlohmann::json(nullptr)},
          {"delivered", boolAt(message, "delivered").value_or(false)},
          {"reply_preview", std::move(quoted)}};
}

nlohmann::json supportConversationView(const nlohmann::json& conversation) {
  auto preview = textOrNone(conversation, "preview");
  // A missing preview stays null rather than ""; a missing unread count becomes 0.
  return {{"id", memberOrNull(conversation, "id")},
          {"title", textOrNone(conversation, "title").value_or("")},
          {"preview", preview ? nlohmann::json(*preview) : nlohmann::json(nullptr)},
          {"unread_count", intAt(conversation, "unread_count").value_or(0)}};
}

nlohmann::json supportContacts(const nlohmann::json& answer) {
  nlohmann::json channels = nlohmann::json::array();
  // Channels keep this order; one that is blank, missing or refused by isExternallyOpenable is
  // left out.
  for (const char* channel : {"telegram", "email", "whatsapp"}) {
    std::string url = trimmed(textAt(answer, channel).value_or(""));
    if (url.empty() || !isExternallyOpenable(url)) continue;
    channels.push_back({{"channel", channel}, {"url", url}});
  }
  return channels;
}

// The mute setting is read from local storage on construction, before any listener is attached.
SupportChat::SupportChat(Scheduler& scheduler, ServiceClient& service, KeyValueStore& local)
    : scheduler_(scheduler), service_(service), local_(local), muted_(local.readFlag(kMuteKey)) {}

nlohmann::json SupportChat::snapshot() const {
  return {{"muted", muted_}, {"unreadCount", unreadCount_}, {"conversations", conversations_}, {"messages", messages_}};
}

Unsubscribe SupportChat::onChange(std::function<void()> listener) { return changeListeners_.add(std::move(listener)); }

Unsubscribe SupportChat::onSound(std::function<void(const std::string&)> listener) {
  return soundListeners_.add(std::move(listener));
}

void SupportChat::enterMainFrame() {
  if (inMainFrame_) return;
  inMainFrame_ = true;
  // Raising the epoch makes answers to requests made before this point be ignored.
  ++epoch_;
  clearChat();
  startPolling();
}

void SupportChat::leaveMainFrame() {
  if (!inMainFrame_) return;
  inMainFrame_ = false;
  // Raising the epoch here also drops answers already in flight when the frame is left.
  ++epoch_;
  pollTimer_.cancel();
  clearChat();
}

void SupportChat::clearChat() {
  // Listeners hear of the clearing only when something visible was there; seenIds_ and
  // firstPollDone_ are reset so the next first poll plays no sound.
  const bool hadData = !messages_.empty() || !conversations_.empty() || unreadCount_ != 0;
  messages_ = nlohmann::json::array();
  conversations_ = nlohmann::json::array();
  unreadCount_ = 0;
  seenIds_.clear();
  firstPollDone_ = false;
  if (hadData) changed();
}

void SupportChat::startPolling() {
  // The timer polls every kPollIntervalMs; the returned task is dropped, its only effect being
  // applyPoll.
  pollTimer_ = scheduler_.every(kPollIntervalMs, [this] {
    Task<Unit> polling = poll();
    (void)polling;
  });
  // One poll at once so the data does not wait a full interval.
  Task<Unit> polling = poll();
  (void)polling;
}

void SupportChat::setMuted(bool muted) {
  // The flag is written even when unchanged; a failed write is only logged and the in-memory value
  // still changes.
  Status stored = local_.writeFlag(kMuteKey, muted);
  if (!stored.ok()) logWarn("[Support] could not store the sound mute: " + stored.error().message);
  if (muted == muted_) return;
  muted_ = muted;
  changed();
  // Restarts polling while in the main frame.
  if (inMainFrame_) startPolling();
}

Task<Unit> SupportChat::poll() {
  if (!inMainFrame_) return readyTask(Unit{});
  // Each poll gets the next number so applyPoll can tell a late answer from a newer one.
  return pollTask(weak_.weak(), service_.supportPoll(), epoch_, ++polls_);
}

Task<Unit> SupportChat::pollTask(WeakRef<SupportChat> self, Task<nlohmann::json> asking, uint64_t epoch,
                                 uint64_t number) {
  auto answer = co_await asking;
  // A failed poll skips its round and leaves the data as it was.
  if (self && self->epoch_ == epoch && answer.ok()) self->applyPoll(number, answer.value());
  co_return Unit{};
}

void SupportChat::applyPoll(uint64_t number, const nlohmann::json& answer) {
  const nlohmann::json* list = arrayAt(answer, "messages");
  // An answer without a messages array, or numbered below one already applied, changes nothing.
  if (list == nullptr || number < lastPollApplied_) return;
  lastPollApplied_ = number;
  nlohmann::json messages = nlohmann::json::array();
  bool freshReply = false;
  for (const nlohmann::json& message : *list) {
    if (!message.is_object()) continue;
    nlohmann::json view = supportMessageView(message);
    // Ids are compared by their JSON text, so 5 and "5" count as different messages.
    const bool seenBefore = !seenIds_.insert(dumpJson(view["id"])).second;
    if (!seenBefore && view["direction"] == "in") freshReply = true;
    messages.push_back(std::move(view));
  }
  // No sound on the first poll after clearing: with three incoming messages already there it stays
  // silent; one later poll bringing a new incoming id plays "receive".
  if (freshReply && firstPollDone_ && !muted_) soundListeners_.notify("receive");
  firstPollDone_ = true;
  const int64_t unread = intAt(answer, "unread_count").value_or(0);
  // Identical data raises no change event.
  if (unread == unreadCount_ && messages == messages_) return;
  unreadCount_ = unread;
  messages_ = std::move(messages);
  changed();
}

Task<Unit> SupportChat::refreshConversations() {
  if (!inMainFrame_) return readyTask(Unit{});
  return listTask(weak_.weak(), service_.supportConversations(), epoch_, ++lists_);
}

Task<Unit> SupportChat::listTask(WeakRef<SupportChat> self, Task<nlohmann::json> asking, uint64_t epoch,
                                 uint64_t number) {
  auto answer = co_await asking;
  if (self && self->epoch_ == epoch && answer.ok()) self->applyList(number, answer.value());
  co_return Unit{};
}

void SupportChat::applyList(uint64_t number, const nlohmann::json& answer) {
  // The list may come bare or as the member `conversations`.
  const nlohmann::json* list = answer.is_array() ? &answer : arrayAt(answer, "conversations");
  if (list == nullptr || number < lastListApplied_) return;
  lastListApplied_ = number;
  nlohmann::json conversations = nlohmann::json::array();
  for (const nlohmann::json& conversation : *list) {
    if (conversation.is_object()) conversations.push_back(supportConversationView(conversation));
  }
  if (conversations == conversations_) return;
  conversations_ = std::move(conversations);
  changed();
}

// A blank title is refused without a request; the trimmed title is what gets created.
Task<nlohmann::json> SupportChat::createConversation(std::string title) {
  auto kept = nonBlank(title, "title");
  if (!kept) return readyTask<nlohmann::json>(kept.error());
  return createTask(weak_.weak(), service_.supportConversationCreate(kept.value()));
}

Task<nlohmann::json> SupportChat::createTask(WeakRef<SupportChat> self, Task<nlohmann::json> asking) {
  auto created = co_await asking;
  if (!created.ok()) co_return created.error();
  // Waits for the conversation list to refresh so the caller's result comes after the list shows
  // it; with the SupportChat gone, the refresh is skipped.
  if (self) {
    Task<Unit> listing = self->refreshConversations();
    co_await listing;
  }
  const nlohmann::json& conversation = created.value();
  co_return conversation.is_object() ? supportConversationView(conversation) : nlohmann::json(nullptr);
}

Task<nlohmann::json> SupportChat::renameConversation(nlohmann::json id, std::string title) {
  auto kept = nonBlank(title, "title");
  if (!kept) return readyTask<nlohmann::json>(kept.error());
  return renameTask(weak_.weak(), service_.supportConversationRename(id, kept.value()));
}

Task<nlohmann::json> SupportChat::renameTask(WeakRef<SupportChat> self, Task<nlohmann::json> asking) {
  auto renamed = co_await asking;
  if (!renamed.ok()) co_return renamed.error();
  if (self) {
    Task<Unit> listing = self->refreshConversations();
    co_await listing;
  }
  co_return nlohmann::json(nullptr);
}

Task<nlohmann::json> SupportChat::send(nlohmann::json conversationId, std::string body,
                                       std::optional<nlohmann::json> replyTo) {
  // Blankness is judged on the trimmed body, but the body is sent as given.
  if (trimmed(body).empty()) {
    return readyTask<nlohmann::json>(Error::make("InvalidArgs", "argument `body` must not be blank"));
  }
  return sendTask(weak_.weak(), service_.supportSend(conversationId, body, replyTo));
}

Task<nlohmann::json> SupportChat::sendTask(WeakRef<SupportChat> self, Task<nlohmann::json> asking) {
  auto sent = co_await asking;
  if (!sent.ok()) co_return sent.error();
  // The send sound plays before polling, and only if the SupportChat still exists and is not
  // muted.
  if (self && !self->muted_) self->soundListeners_.notify("send");
  Task<Unit> following = pollAndRefresh(self);
  co_await following;
  // The caller gets the service's answer to the send, whatever the follow-up requests returned.
  co_return sent.value();
}

Task<Unit> SupportChat::markRead(nlohmann::json conversationId) {
  return markReadTask(weak_.weak(), service_.supportMarkRead(conversationId));
}

Task<Unit> SupportChat::markReadTask(WeakRef<SupportChat> self, Task<nlohmann::json> asking) {
  auto marked = co_await asking;
  (void)marked;  // a failure is ignored: the next poll tells the truth
  Task<Unit> following = pollAndRefresh(self);
  co_await following;
  co_return Unit{};
}

Task<Unit> SupportChat::pollAndRefresh(WeakRef<SupportChat> self) {
  // Both requests are started before either is awaited, so they run side by side; each still
  // checks the main frame and epoch.
  if (!self) co_return Unit{};
  Task<Unit> polling = self->poll();
  Task<Unit> listing = self->refreshConversations();
  co_await polling;
  co_await listing;
  co_return Unit{};
}

// Uses no SupportChat state, so it works outside the main frame too.
Task<nlohmann::json> SupportChat::contacts() { return contactsTask(service_.metaContacts()); }

}  // namespace quillon
