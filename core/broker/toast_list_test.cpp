/*
 * Tests ToastList on a virtual clock that moves only when advanced. The tests cover fresh-id
 * numbering, expiry at exactly 4200 ms, replacement by id, dismissal, timers due after the list is
 * gone, and reading kinds and ids from page JSON.
 */
#include "core/broker/toast_list.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// The members are initialised in order: the clock exists before the list that uses it, and the
// change counter is subscribed last.
struct Toasts {
  VirtualScheduler clock{0};
  ToastList list{clock};
  int changes = 0;
  Unsubscribe offChange = list.onChange([this] { ++changes; });

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& toast : list.toasts()) out.push_back(toast.msg);
    return out;
  }
};

TEST(ToastList, FreshIdsAreUniqueNumbersAndToastsLeaveAfter4200ms) {
  Toasts t;
  ToastId first = t.list.show("Saved", ToastKind::kGood);
  t.clock.advance(1000);
  ToastId second = t.list.show("Another");
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::holds_alternative<int64_t>(first));
  EXPECT_EQ(t.list.toJson(), nlohmann::json::parse(R"([{"id":1,"msg":"Saved","kind":"good","sound":false},
                                                        {"id":2,"msg":"Another","kind":"info","sound":false}])"));
  // The first toast expires at 4200 and the second, shown at 1000, at 5200. After 3199 more the
  // clock reads 4199, one short of the first expiry.
  t.clock.advance(3199);
  EXPECT_EQ(t.texts(), (std::vector<std::string>{"Saved", "Another"}));
  t.clock.advance(1);
  EXPECT_EQ(t.texts(), std::vector<std::string>{"Another"});
  t.clock.advance(1000);
  EXPECT_TRUE(t.list.toasts().empty());
  // Two shows plus two expiries make four notifications.
  EXPECT_EQ(t.changes, 4);
}

TEST(ToastList, FreshIdsSkipNumbersThePageChose) {
  Toasts t;
  t.list.show("page's own", ToastKind::kInfo, {.id = ToastId{int64_t{1}}, .persistent = true});
  ToastId fresh = t.list.show("fresh");
  EXPECT_EQ(fresh, ToastId{int64_t{2}});
  EXPECT_EQ(t.texts(), (std::vector<std::string>{"page's own", "fresh"}));
}

TEST(ToastList, AReplacedToastsTimerNeverRemovesItsSuccessor) {
  Toasts t;
  t.list.show("first", ToastKind::kInfo, {.id = ToastId{std::string("x")}});
  t.list.show("other");
  t.clock.advance(4000);
  // Same id: the old one leaves, the new one goes to the end with a lifetime of its own.
  t.list.show("second", ToastKind::kBad, {.id = ToastId{std::string("x")}, .sound = true});
  EXPECT_EQ(t.texts(), (std::vector<std::string>{"other", "second"}));
  // The clock now reads 4200, so "other" expires. The replaced "first" lost its timer along with
  // its entry, and "second" lasts until 8200.
  t.clock.advance(200);  // the first showing's time is up
  EXPECT_EQ(t.texts(), std::vector<std::string>{"second"});
  t.clock.advance(3999);
  EXPECT_EQ(t.texts(), std::vector<std::string>{"second"});
  EXPECT_TRUE(t.list.toasts()[0].sound);
  t.clock.advance(1);
  EXPECT_TRUE(t.list.toasts().empty());

  // A persistent successor stays for good; dismissing it is the only way out.
  t.list.show("short", ToastKind::kInfo, {.id = ToastId{std::string("y")}});
  t.list.show("stays", ToastKind::kBad, {.id = ToastId{std::string("y")}, .persistent = true});
  t.clock.advance(60'000);
  EXPECT_EQ(t.texts(), std::vector<std::string>{"stays"});
  t.list.dismiss(ToastId{std::string("y")});
  EXPECT_TRUE(t.list.toasts().empty());
  // No pending timers means replacing "short" cancelled its timer, and the persistent "stays"
  // never had one.
  EXPECT_EQ(t.clock.pendingTimers(), 0u);
}

TEST(ToastList, DismissingAnUnknownIdChangesNothing) {
  Toasts t;
  t.list.show("one");
  const int before = t.changes;
  t.list.dismiss(ToastId{std::string("nope")});
  t.list.dismiss(ToastId{int64_t{7}});
  EXPECT_EQ(t.changes, before);
  EXPECT_EQ(t.list.toasts().size(), 1u);
}

TEST(ToastList, ATimerDueAfterTheListIsGoneDoesNothing) {
  VirtualScheduler clock{0};
  {
    ToastList list{clock};
    list.show("bye");
  }
  clock.advance(5000);  // under ASan: no access to the destroyed list
  // Destroying the list destroyed its entries and their timers, so no timer is left to run.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ToastList, KindsAndIdsReadFromThePage) {
  EXPECT_EQ(toastKindFromText("good"), ToastKind::kGood);
  EXPECT_EQ(toastKindFromText("bad"), ToastKind::kBad);
  EXPECT_EQ(toastKindFromText("info"), ToastKind::kInfo);
  // Kind names are matched exactly, so a different case is rejected.
  EXPECT_FALSE(toastKindFromText("Bad").has_value());
  EXPECT_EQ(toastIdFromJson("conn-offline"), ToastId{std::string("conn-offline")});
  // A whole-valued float is taken as a number id; a fractional one is not.
  EXPECT_EQ(toastIdFromJson(3.0), ToastId{int64_t{3}});
  EXPECT_FALSE(toastIdFromJson(2.5).has_value());
  EXPECT_FALSE(toastIdFromJson(nullptr).has_value());
  EXPECT_FALSE(toastIdFromJson(nlohmann::json::object()).has_value());
}

}  // namespace
}  // namespace quillon
