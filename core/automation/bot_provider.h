// BotProvider holds the client's one attached bot: it starts a bot when one is
// attached (stopping the one before), exposes the current runner's latest snapshot,
// the saved configuration (read once when the provider is made; it pre-fills the
// run dialog and never starts a bot by itself) and the last bot's outcome, and
// stops, resumes and detaches. It is the order desk's placing block: a session
// monitor that is not stopped blocks manual sessions while its rules hold.
//
// A stopped runner is kept until it has recorded its session, so a replaced or
// detached bot still records. On the client's close, `closeForApp` stops the bot with
// "App closed" and completes once its session is recorded.
//
// Owned by ClientCore; main loop only. The environment and the store outlive it.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/automation/bot_runner.h"
#include "core/automation/saved_bot_config.h"
#include "core/store/local_store.h"
#include "core/trading/placing_block.h"
#include "core/util/listener_list.h"
#include "core/util/weak_ref.h"

namespace quillon {

/** How the last bot ended: its name, its stop reason and its result. */
struct LastBot {
  std::string name;
  std::string reason;
  double pl = 0;
};

class BotProvider final : public PlacingBlock {
 public:
  BotProvider(BotEnvironment& env, KeyValueStore& store);
  BotProvider(const BotProvider&) = delete;
  BotProvider& operator=(const BotProvider&) = delete;
  /** Stops the current bot with "App closed". */
  ~BotProvider() override;

  /** Replaces any current bot with a new one and starts it. */
  BotRunner& attachBot(BotConfig config);
  /** Forgets the saved configuration and stops the bot ("Stopped by user" by default); it stays current. */
  void stopBot(const std::optional<std::string>& reason = std::nullopt);
  void resumeBot();
  /** Forgets the saved configuration, stops the bot with "Detached" and drops it. */
  void detachBot();
  /** Stops the bot with "App closed"; completes once every stopped bot has recorded its session. */
  Task<Unit> closeForApp();

  BotRunner* runner() { return runner_.get(); }
  const std::optional<nlohmann::json>& activeBot() const { return active_; }
  const std::optional<SavedBotConfig>& savedConfig() const { return saved_; }
  const std::optional<LastBot>& lastBot() const { return last_; }
  /** The `bot` state: `active`, `savedConfig`, `lastBot`. */
  nlohmann::json snapshot() const;

  PlacingBlockState current() const override;
  Unsubscribe onChange(std::function<void()> listener) override { return changed_.add(std::move(listener)); }

 private:
  void onSnapshot(const nlohmann::json& snapshot);
  void retire(std::unique_ptr<BotRunner> runner);
  void changed() { changed_.notify(); }

  BotEnvironment& env_;
  KeyValueStore& store_;
  std::unique_ptr<BotRunner> runner_;
  std::vector<std::unique_ptr<BotRunner>> retired_;  // stopped, until their sessions are recorded
  ScopedUnsubscribe runnerWatch_;
  std::optional<nlohmann::json> active_;
  std::optional<SavedBotConfig> saved_;
  std::optional<LastBot> last_;
  bool lastSet_ = false;  // the current runner's outcome is already in `last_`
  ListenerList<> changed_;
  WeakFactory<BotProvider> weak_{this};  // last: invalidated first
};

/** The saved record of a bot's configuration (without the account's currency, kind and balance). */
SavedBotConfig savedConfigOf(const BotConfig& config);

}  // namespace quillon
