/*
 * Tests how ListenerList behaves when listeners change the list during a notification, when an
 * Unsubscribe outlives the list and when a listener destroys the list's owner, then checks that a
 * WeakRef ends on invalidate or when its factory is destroyed.
 */
#include "core/util/listener_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/util/weak_ref.h"

namespace quillon {
namespace {

TEST(ListenerList, ListenersRemovedDuringANotificationAreSkipped) {
  ListenerList<int> list;
  std::vector<std::string> calls;
  Unsubscribe second;
  Unsubscribe first = list.add([&](int value) {
    calls.push_back("first " + std::to_string(value));
    // The second listener is removed from inside the first; notify's snapshot still holds it, but
    // the id check skips it.
    second();
  });
  second = list.add([&](int value) { calls.push_back("second " + std::to_string(value)); });
  Unsubscribe third = list.add([&](int value) {
    calls.push_back("third " + std::to_string(value));
    // Added during a notification: called from the next one on.
    static_cast<void>(list.add([&](int later) { calls.push_back("added " + std::to_string(later)); }));
  });
  list.notify(1);
  // After this only the first listener and the one added during notify(1) remain.
  third();
  list.notify(2);
  // The second never runs, and the listener added during notify(1) runs only in notify(2).
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "third 1", "first 2", "added 2"}));
}

TEST(ListenerList, UnsubscribeAfterTheListIsGoneIsSafe) {
  auto list = std::make_unique<ListenerList<>>();
  Unsubscribe undo = list->add([] {});
  EXPECT_EQ(list->size(), 1u);
  list.reset();
  // The Unsubscribe keeps only a weak pointer to the entries, so calling it after the list is
  // destroyed does nothing.
  undo();
  EXPECT_FALSE(undo.active());
}

TEST(ListenerList, AListenerMayDestroyTheListsOwner) {
  struct Owner {
    ListenerList<> changed;
  };
  auto owner = std::make_unique<Owner>();
  int calls = 0;
  static_cast<void>(owner->changed.add([&] {
    ++calls;
    // This destroys the list while notify is running; notify holds its own shared pointer to the
    // entries and its snapshot, so the loop goes on.
    owner.reset();
  }));
  static_cast<void>(owner->changed.add([&] { ++calls; }));
  owner->changed.notify();
  // The second listener still ran from the snapshot; nothing touched freed memory (ASan).
  EXPECT_EQ(calls, 2);
}

TEST(WeakRef, EndsWithItsFactoryOrOnInvalidate) {
  struct Object {
    int value = 7;
    WeakFactory<Object> weakFactory{this};
  };
  auto object = std::make_unique<Object>();
  WeakRef<Object> ref = object->weakFactory.weak();
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->value, 7);
  // invalidate ends every existing ref without destroying the object.
  object->weakFactory.invalidate();
  EXPECT_FALSE(ref);
  // Refs made after invalidate work again until the factory is destroyed with its object.
  WeakRef<Object> later = object->weakFactory.weak();
  EXPECT_TRUE(later);
  object.reset();
  EXPECT_FALSE(later);
  EXPECT_EQ(later.get(), nullptr);
  EXPECT_FALSE(WeakRef<Object>());
}

}  // namespace
}  // namespace quillon
