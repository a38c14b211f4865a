// PlacingBlock is what the order desk asks before a manual batch may start: whether a
// watching bot (the session monitor) blocks new trades, and why. The bot provider
// implements it; until a bot is attached (and in tests) `NoPlacingBlock` answers "not
// blocked". Main loop only; the source outlives the desk that reads it.
#pragma once

#include <functional>
#include <string>

#include "core/async/unsubscribe.h"

namespace quillon {

inline constexpr const char* kDefaultBlockText = "Vurizid Arodo has blocked new trades.";

struct PlacingBlockState {
  bool blocked = false;
  /** The monitor's own reason; empty: the desk shows `kDefaultBlockText`. */
  std::string reason;
};

class PlacingBlock {
 public:
  virtual ~PlacingBlock() = default;
  virtual PlacingBlockState current() const = 0;
  /** Called after each change of `current()`. */
  [[nodiscard]] virtual Unsubscribe onChange(std::function<void()> listener) = 0;
};

class NoPlacingBlock final : public PlacingBlock {
 public:
  PlacingBlockState current() const override { return {}; }
  Unsubscribe onChange(std::function<void()>) override { return Unsubscribe(); }
};

}  // namespace quillon
