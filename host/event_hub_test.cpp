/*
 * Checks that a targeted emit reaches untargeted listeners and listeners of that target only. Also
 * checks that a listener removed in mid-delivery is skipped and that unlisten stops later events.
 */
#include "host/event_hub.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(EventHub, DeliversByNameAndTargetInOrderAndNotAfterUnlisten) {
  EventHub hub;
  std::vector<std::string> seen;
  int any = hub.listen("deep-link://new-url", std::nullopt,
                       [&](const nlohmann::json& p) { seen.push_back("any:" + p[0].get<std::string>()); });
  int second = 0;
  hub.listen("deep-link://new-url", "main", [&](const nlohmann::json& p) {
    seen.push_back("main:" + p[0].get<std::string>());
    hub.unlisten(second);  // removed during delivery: not called for this event
  });
  // `second` is captured by reference before it is set, so the main handler removes this listener.
  // emitTo("main") already skips it because its target differs.
  second = hub.listen("deep-link://new-url", "other", [&](const nlohmann::json&) { seen.push_back("other"); });
  hub.listen("unrelated", std::nullopt, [&](const nlohmann::json&) { seen.push_back("unrelated"); });

  hub.emitTo("main", "deep-link://new-url", {"a"});
  hub.unlisten(any);
  hub.emit("deep-link://new-url", {"b"});
  EXPECT_EQ(seen, (std::vector<std::string>{"any:a", "main:a", "main:b"}));
}

}  // namespace
}  // namespace quillon
