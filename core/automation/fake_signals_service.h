// FakeSignalsService: the service's bot catalogue and Telegram signal operations for
// the board's tests. Each operation answers at once from its function, or, while held,
// keeps its request open until the test releases it, so answers can come late and out
// of order. Every request is counted.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/automation/signals_board.h"

namespace quillon {

class FakeSignalsService final : public SignalsService {
 public:
  using Answer = std::function<Result<nlohmann::json>()>;

  Answer manifest = [] { return Result<nlohmann::json>(nlohmann::json{{"bots", nlohmann::json::array()}}); };
  Answer subscriptions = [] { return Result<nlohmann::json>(nlohmann::json{{"subscribed", nlohmann::json::array()}}); };
  std::function<Result<nlohmann::json>(const std::string& sku)> subscribe = [](const std::string& sku) {
    return Result<nlohmann::json>(nlohmann::json{{"deep_link", "https://t.me/signals_bot?start=" + sku}});
  };
  bool holdManifest = false;
  std::deque<TaskSource<nlohmann::json>> heldManifests;

  int manifestAsks = 0;
  int subscriptionAsks = 0;
  std::vector<std::string> subscribeAsks;

  Task<nlohmann::json> botsManifest() override {
    ++manifestAsks;
    if (!holdManifest) return readyTask(manifest());
    heldManifests.emplace_back();
    return heldManifests.back().task();
  }
  Task<nlohmann::json> telegramSignalSubscriptions() override {
    ++subscriptionAsks;
    return readyTask(subscriptions());
  }
  Task<nlohmann::json> telegramSignalSubscribe(const std::string& sku) override {
    subscribeAsks.push_back(sku);
    return readyTask(subscribe(sku));
  }

  /** Answers the held manifest request `index` (0: the oldest still held) with the current `manifest`. */
  void releaseManifest(size_t index = 0) {
    TaskSource<nlohmann::json> source = heldManifests.at(index);
    heldManifests.erase(heldManifests.begin() + static_cast<std::ptrdiff_t>(index));
    source.complete(manifest());
  }
};

}  // namespace quillon
