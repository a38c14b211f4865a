/*
 * Unit tests of SupportChat over a fake HTTP transport and a virtual clock that starts at 0. The
 * Chat fixture sends /support/poll to a lambda that records the clock time of each poll and
 * answers with pollAnswer as it is at that moment, so tests script the service by changing
 * pollAnswer between timer ticks. Other routes answer fixed bodies. Paths listed in `held` keep
 * their requests waiting until `release` or `releaseNewest` answers them, which lets tests choose
 * the order in which overlapping polls are answered. make() builds a new chat over the same store,
 * then records its sounds and counts its change notifications.
 */
#include "core/service/support_chat.h"

#include <gtest/gtest.h>

#include "core/service/fake_service_transport.h"

namespace quillon {
namespace {

// A polled message in conversation 1, delivered, with a fixed created_at; "in" is a staff reply
// and "out" is the user's own message, which never counts as a reply.
nlohmann::json message(int id, const std::string& direction, const std::string& body = "text") {
  return {{"id", id},     {"conversation_id", 1}, {"direction", direction},
          {"body", body}, {"delivered", true},    {"created_at", "2024-05-01 10:00:00"}};
}

nlohmann::json pollOf(std::vector<nlohmann::json> messages, int unread = 0) {
  return {{"messages", messages}, {"unread_count", unread}};
}

struct Chat {
  // The clock starts at 0, so the recorded poll times read as milliseconds since the chat entered
  // the main frame.
  VirtualScheduler clock{0};
  FakeServiceTransport http;
  ServiceClient client{clock, http, FakeServiceTransport::kBase, nullptr};
  std::unique_ptr<KeyValueStore> local = std::move(LocalStore::open(":memory:")).value();
  std::unique_ptr<SupportChat> chat;
  nlohmann::json pollAnswer = pollOf({});
  std::vector<int64_t> pollTimes;
  std::vector<std::string> sounds;
  int changes = 0;
  std::vector<ScopedUnsubscribe> subscriptions;

  Chat() {
    // pollAnswer is read when each request arrives, not when the route is set, so a later
    // assignment changes what the next poll sees.
    http.routes["/support/poll"] = [this](const HttpRequest&) {
      pollTimes.push_back(clock.now());
      return HttpResponse{200, dumpJson(pollAnswer)};
    };
    http.answerWith("/support/conversations", 200, {{"conversations", {{{"id", 1}, {"title", "Deposit"}}}}});
    http.answerWith("/support/send", 200, {{"id", 99}});
    http.answerWith("/support/mark_read", 200, nullptr);
    make();
  }
  // The old subscriptions are cleared before the chat is replaced, so they unsubscribe while their
  // chat still exists. The new chat reads the mute from the store in its constructor, and the mute
  // test relies on that.
  void make() {
    subscriptions.clear();
    chat = std::make_unique<SupportChat>(clock, client, *local);
    subscriptions.emplace_back(chat->onSound([this](const std::string& sound) { sounds.push_back(sound); }));
    subscriptions.emplace_back(chat->onChange([this] { ++changes; }));
  }
  std::vector<nlohmann::json> ids() const {
    std::vector<nlohmann::json> out;
    for (const auto& view : chat->messages()) out.push_back(view["id"]);
    return out;
  }
};

// Polls come at 0 (entry), then at 5000 and 10000 from the timer. In the muting run, setMuted at
// 7000 polls at once and restarts the timer, so the next tick is at 12000 instead of 10000.
TEST(SupportChat, PollsAtOnceThenEveryFiveSecondsAndAMuteChangeStartsTheCycleAgain) {
  Chat plain;
  plain.chat->enterMainFrame();
  plain.clock.advance(10'000);
  EXPECT_EQ(plain.pollTimes, (std::vector<int64_t>{0, 5'000, 10'000}));

  Chat muting;
  muting.chat->enterMainFrame();
  muting.clock.advance(7'000);
  muting.chat->setMuted(true);
  muting.clock.advance(5'000);
  EXPECT_EQ(muting.pollTimes, (std::vector<int64_t>{0, 5'000, 7'000, 12'000}));
  EXPECT_EQ(muting.local->get(SupportChat::kMuteKey), std::optional<std::string>("1"));

  // Setting the mute it already has is no change: the cycle goes on.
  muting.chat->setMuted(true);
  muting.clock.advance(5'000);
  EXPECT_EQ(muting.pollTimes.back(), 17'000);
  EXPECT_EQ(muting.pollTimes.size(), 5u);
}

// Only the stored text "1" reads as muted, so "0" and "yes" both read as not muted; make() runs
// after the store write so the constructor sees the value.
TEST(SupportChat, MuteIsReadFromTheStoreAndOnlyOneMeansMuted) {
  for (const auto& [stored, muted] :
       std::vector<std::pair<std::string, bool>>{{"1", true}, {"0", false}, {"yes", false}}) {
    Chat fixture;
    ASSERT_TRUE(fixture.local->set(SupportChat::kMuteKey, stored).ok());
    fixture.make();
    EXPECT_EQ(fixture.chat->muted(), muted) << stored;
    EXPECT_EQ(fixture.chat->snapshot()["muted"], muted) << stored;
  }
}

// The first poll holds reply 2, yet it stays silent; the unread count is taken from the answer's
// unread_count.
TEST(SupportChat, ReceiveSoundOncePerPollWithNewRepliesNeverOnTheFirstPollNorWhileMuted) {
  Chat f;
  f.pollAnswer = pollOf({message(1, "out"), message(2, "in")}, 1);
  f.chat->enterMainFrame();
  EXPECT_TRUE(f.sounds.empty()) << "replies that came while the program was closed make no sound";
  EXPECT_EQ(f.chat->unreadCount(), 1);

  f.pollAnswer = pollOf({message(1, "out"), message(2, "in"), message(3, "out")});
  f.clock.advance(5'000);
  EXPECT_TRUE(f.sounds.empty()) << "the user's own message is no reply";

  // Replies 4 and 5 arrive in the same poll but give a single "receive", because the sound is
  // played at most once per poll.
  f.pollAnswer =
      pollOf({message(1, "out"), message(2, "in"), message(3, "out"), message(4, "in"), message(5, "in")}, 3);
  f.clock.advance(5'000);
  EXPECT_EQ(f.sounds, (std::vector<std::string>{"receive"}));
  EXPECT_EQ(f.chat->unreadCount(), 3);

  f.clock.advance(5'000);
  EXPECT_EQ(f.sounds.size(), 1u) << "replies already seen stay silent";

  // setMuted polls at once while pollAnswer is still unchanged; reply 6 is added afterwards and
  // comes with the next tick, silently, because the chat is muted.
  f.chat->setMuted(true);
  f.pollAnswer["messages"].push_back(message(6, "in"));
  f.clock.advance(5'000);
  EXPECT_EQ(f.sounds.size(), 1u);
  EXPECT_EQ(f.ids().back(), 6) << "muted, the data still arrives";
}

// The poll and list answers are held, and the request log is cleared, so index 0 is the send.
// replyTo 4 appears as reply_to_message_id. The "send" sound plays before either follow-up
// answers, and the three requests are send, poll and conversations.
TEST(SupportChat, SendPlaysItsSoundThenPollsAndRefreshesTogether) {
  Chat f;
  f.chat->enterMainFrame();
  f.http.held = {"/support/poll", "/support/conversations"};
  f.http.requests.clear();
  auto sending = f.chat->send(1, "Hello", nlohmann::json(4));
  EXPECT_EQ(f.sounds, (std::vector<std::string>{"send"}));
  // Both follow-ups are out before either answered, and the call waits for them.
  ASSERT_EQ(f.http.requests.size(), 3u);
  EXPECT_EQ(FakeServiceTransport::pathOf(f.http.requests[0]), "/support/send");
  EXPECT_EQ(FakeServiceTransport::bodyOf(f.http.requests[0]),
            (nlohmann::json{{"conversation_id", 1}, {"body", "Hello"}, {"reply_to_message_id", 4}}));
  EXPECT_EQ(f.http.waiting.size(), 2u);
  EXPECT_FALSE(sending.done());
  f.http.release("/support/poll", 200, pollOf({message(7, "out", "Hello")}));
  f.http.release("/support/conversations", 200, {{"conversations", {{{"id", 1}, {"title", "Deposit"}}}}});
  ASSERT_TRUE(sending.done());
  EXPECT_EQ(sending.result().value(), (nlohmann::json{{"id", 99}}));
  EXPECT_EQ(f.ids(), (std::vector<nlohmann::json>{7}));
  EXPECT_EQ(f.chat->conversations()[0]["title"], "Deposit");

  // With nothing held, every answer comes back at once and the send finishes at once. Muted, there
  // is no second sound, and without replyTo the body has no reply_to_message_id key.
  f.http.held.clear();
  f.chat->setMuted(true);
  auto quiet = f.chat->send(1, "Again", std::nullopt);
  EXPECT_TRUE(quiet.done());
  EXPECT_EQ(f.sounds.size(), 1u);
  EXPECT_EQ(FakeServiceTransport::bodyOf(f.http.sentTo("/support/send").back()),
            (nlohmann::json{{"conversation_id", 1}, {"body", "Again"}}));
}

// Whitespace-only texts (spaces, a newline, a tab) are rejected as InvalidArgs before any request.
// A 503 refusal passes on the message from the service's error body, gives no "send" sound, and
// leaves the send as the only request.
TEST(SupportChat, BlankTextsAndRefusalsSendNothingMoreAndKeepTheServiceMessage) {
  Chat f;
  f.chat->enterMainFrame();
  f.http.requests.clear();
  auto blankBody = f.chat->send(1, "  \n ", std::nullopt);
  auto blankTitle = f.chat->createConversation(" ");
  auto blankRename = f.chat->renameConversation(1, "\t");
  for (const auto* task : {&blankBody, &blankTitle, &blankRename}) {
    ASSERT_TRUE(task->done());
    EXPECT_EQ(task->result().error().code, "InvalidArgs");
  }
  EXPECT_TRUE(f.http.requests.empty());

  f.http.answerWith("/support/send", 503, {{"error", {{"code", "busy"}, {"message", "Support is busy"}}}});
  auto refused = f.chat->send(1, "Hello", std::nullopt);
  ASSERT_TRUE(refused.done());
  EXPECT_EQ(refused.result().error().message, "Support is busy");
  EXPECT_TRUE(f.sounds.empty());
  EXPECT_EQ(f.http.requests.size(), 1u) << "no follow-up poll after a refusal";
}

// The title is trimmed before it is sent: "  Deposit question " goes out as "Deposit question".
// The list route answers a bare array instead of {conversations: [...]}, and the list is still
// read.
TEST(SupportChat, CreateRefreshesTheListAndAnswersTheNewConversation) {
  Chat f;
  f.chat->enterMainFrame();
  f.http.answerWith("/support/conversations/create", 200, {{"id", 5}, {"title", "Deposit question"}});
  f.http.answerWith("/support/conversations", 200,
                    nlohmann::json::array({{{"id", 5}, {"title", "Deposit question"}, {"unread_count", 0}}}));
  auto created = f.chat->createConversation("  Deposit question ");
  ASSERT_TRUE(created.done());
  EXPECT_EQ(created.result().value()["id"], 5);
  EXPECT_EQ(FakeServiceTransport::bodyOf(f.http.sentTo("/support/conversations/create")[0])["title"],
            "Deposit question");
  EXPECT_EQ(f.chat->conversations()[0]["id"], 5) << "a bare list is read too";
}

// The same answer a second time publishes nothing. After that a 500, a missing route and a
// non-list "messages" each fail, and each one keeps the earlier messages and unread count without
// a change notification.
TEST(SupportChat, AFailedPollKeepsTheDataAndAnUnchangedAnswerChangesNothing) {
  Chat f;
  f.pollAnswer = pollOf({message(1, "in")}, 1);
  f.chat->enterMainFrame();
  const int afterFirst = f.changes;
  f.clock.advance(5'000);
  EXPECT_EQ(f.changes, afterFirst) << "the same answer again publishes nothing";

  f.http.routes["/support/poll"] = [](const HttpRequest&) { return HttpResponse{500, "oops"}; };
  f.clock.advance(5'000);
  f.http.routes.erase("/support/poll");  // unreachable
  f.clock.advance(5'000);
  f.http.answerWith("/support/poll", 200, {{"messages", "not a list"}});
  f.clock.advance(5'000);
  EXPECT_EQ(f.ids(), (std::vector<nlohmann::json>{1}));
  EXPECT_EQ(f.chat->unreadCount(), 1);
  EXPECT_EQ(f.changes, afterFirst);
}

// The timer poll at 5000 is held. send then issues its own poll (the list is not held), so two
// polls wait. releaseNewest answers the send's poll first, with message 2, and it applies. The
// timer's poll, started earlier, answers last and is dropped whole: there is no message 3, the
// unread count stays 0 and there is no "receive".
TEST(SupportChat, ALateAnswerNeverReplacesNewerDataNorSounds) {
  Chat f;
  f.pollAnswer = pollOf({message(1, "out")});
  f.chat->enterMainFrame();
  f.http.held = {"/support/poll"};
  f.clock.advance(5'000);  // the timer's poll stays open
  auto sending = f.chat->send(1, "Hello", std::nullopt);
  ASSERT_EQ(f.http.waiting.size(), 2u);
  // The send's poll answers first with the new message; then the timer's answer, made
  // before the message went out, arrives with a reply the newer answer does not hold.
  ASSERT_TRUE(f.http.releaseNewest("/support/poll", 200, pollOf({message(1, "out"), message(2, "out", "Hello")})));
  ASSERT_TRUE(f.http.release("/support/poll", 200, pollOf({message(1, "out"), message(3, "in")}, 1)));
  EXPECT_TRUE(sending.done());
  EXPECT_EQ(f.ids(), (std::vector<nlohmann::json>{1, 2}));
  EXPECT_EQ(f.chat->unreadCount(), 0);
  EXPECT_EQ(f.sounds, (std::vector<std::string>{"send"}));

  // Answers in order apply in order.
  f.clock.advance(5'000);
  f.clock.advance(5'000);
  ASSERT_TRUE(f.http.release("/support/poll", 200, pollOf({message(1, "out"), message(2, "out"), message(3, "in")})));
  ASSERT_TRUE(f.http.release("/support/poll", 200, pollOf({message(1, "out"), message(2, "out"), message(4, "in")})));
  EXPECT_EQ(f.ids(), (std::vector<nlohmann::json>{1, 2, 4}));
  EXPECT_EQ(f.sounds, (std::vector<std::string>{"send", "receive", "receive"}));
}

// Entering only polls, so the conversation list stays empty until refreshConversations, whose
// answer here comes back at once.
TEST(SupportChat, LeavingTheMainFrameForgetsEverythingAndTheNextEntryStartsSilent) {
  Chat f;
  f.pollAnswer = pollOf({message(1, "in", "For the first user")}, 1);
  f.chat->enterMainFrame();
  ASSERT_EQ(f.chat->messages().size(), 1u);
  ASSERT_EQ(f.chat->conversations().size(), 0u);
  (void)f.chat->refreshConversations();
  ASSERT_EQ(f.chat->conversations().size(), 1u);

  // A poll held for the first user is still open when the chat leaves. After leaving, the snapshot
  // is the empty one (the mute was never set), 30000 ms bring no timer polls, and poll() sends
  // nothing.
  f.http.held = {"/support/poll"};
  f.clock.advance(5'000);  // a poll for the first user stays open
  f.chat->leaveMainFrame();
  const nlohmann::json empty = {{"muted", false},
                                {"unreadCount", 0},
                                {"conversations", nlohmann::json::array()},
                                {"messages", nlohmann::json::array()}};
  EXPECT_EQ(f.chat->snapshot(), empty);

  const size_t before = f.http.requests.size();
  f.clock.advance(30'000);
  (void)f.chat->poll();
  EXPECT_EQ(f.http.requests.size(), before) << "no polls outside the main frame";

  f.http.held.clear();
  // The entry poll for the second user answers at once and is silent. Then the held poll from
  // before leaving is answered with unseen replies 1 and 2; its epoch is old, so it changes
  // nothing and makes no sound.
  f.pollAnswer = pollOf({message(8, "in", "For the second user")}, 1);
  f.chat->enterMainFrame();
  EXPECT_TRUE(f.sounds.empty()) << "the first poll after entering again is silent";
  ASSERT_TRUE(f.http.release("/support/poll", 200, pollOf({message(1, "in"), message(2, "in")}, 2)));
  EXPECT_EQ(f.ids(), (std::vector<nlohmann::json>{8})) << "an answer from before leaving lands nowhere";
  EXPECT_TRUE(f.sounds.empty());
}

// Valid texts convert as UTC, and 2024-02-29 is a real leap day. A Feb 29 in 2023, month 13, hour
// 24, missing seconds, a trailing Z, garbage and an empty text all give none.
TEST(SupportChat, MessageViewsReadCreatedAtAsUtcFieldByField) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  for (const Case& c : std::vector<Case>{{"2024-05-01 10:00:00", 1'714'557'600'000},
                                         {"2024-02-29 23:59:59", 1'709'251'199'000},
                                         {"1970-01-01 00:00:00", 0},
                                         {"2023-02-29 12:00:00", std::nullopt},
                                         {"2024-13-01 00:00:00", std::nullopt},
                                         {"2024-05-01 24:00:00", std::nullopt},
                                         {"2024-05-01 10:00", std::nullopt},
                                         {"2024-05-01 10:00:00Z", std::nullopt},
                                         {"garbage garbage gar", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(supportTimeMs(c.text), c.ms) << c.text;
  }
  // Fields of the wrong type or missing fields read as empty: a numeric created_at gives a null
  // createdAtMs, a null body gives "", a missing delivered gives false, and a quote without
  // direction gets "".
  nlohmann::json view = supportMessageView(
      {{"id", 3}, {"created_at", 12}, {"body", nullptr}, {"reply_preview", {{"id", 2}, {"body", "quoted"}}}});
  EXPECT_TRUE(view["createdAtMs"].is_null());
  EXPECT_EQ(view["body"], "");
  EXPECT_EQ(view["delivered"], false);
  EXPECT_EQ(view["reply_preview"], (nlohmann::json{{"id", 2}, {"direction", ""}, {"body", "quoted"}}));
}

// Output follows telegram, email, whatsapp whatever the answer's key order. Addresses the opener
// won't take are dropped: a bare email or phone number, an empty text, null, a number, and
// javascript: or file: schemes. A "tel:" whatsapp address is kept, and a null answer gives no
// channels.
TEST(SupportChat, ContactsKeepOpenableAddressesInChannelOrder) {
  struct Case {
    nlohmann::json answer;
    std::vector<std::string> channels;
  };
  const nlohmann::json all = {
      {"whatsapp", "https://wa.me/100"}, {"email", "mailto:help@q.test"}, {"telegram", "https://t.me/q"}};
  for (const Case& c : std::vector<Case>{
           {all, {"telegram", "email", "whatsapp"}},
           {{{"telegram", "https://t.me/q"}, {"email", "help@q.test"}, {"whatsapp", "+10000000000"}}, {"telegram"}},
           {{{"telegram", ""}, {"email", nullptr}, {"whatsapp", "tel:+100"}}, {"whatsapp"}},
           {{{"telegram", "javascript:alert(1)"}, {"email", "file:///etc/passwd"}, {"whatsapp", 5}}, {}},
           {nullptr, {}},
       }) {
    std::vector<std::string> channels;
    for (const auto& entry : supportContacts(c.answer)) channels.push_back(entry["channel"]);
    EXPECT_EQ(channels, c.channels) << c.answer.dump();
  }
  EXPECT_EQ(supportContacts(all)[1], (nlohmann::json{{"channel", "email"}, {"url", "mailto:help@q.test"}}));
}

// mark_read fails with 500, yet the follow-up poll still runs, which gives two polls (entry and
// markRead), and its data applies.
TEST(SupportChat, MarkReadPollsEvenWhenTheServiceRefuses) {
  Chat f;
  f.chat->enterMainFrame();
  f.http.answerWith("/support/mark_read", 500, nullptr);
  f.pollAnswer = pollOf({message(1, "in")}, 0);
  auto marking = f.chat->markRead(1);
  ASSERT_TRUE(marking.done());
  EXPECT_EQ(f.pollTimes.size(), 2u);
  EXPECT_EQ(f.ids(), (std::vector<nlohmann::json>{1}));
}

}  // namespace
}  // namespace quillon
