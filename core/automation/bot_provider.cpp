/*
 * Implements BotProvider. attachBot saves the configuration, builds a BotRunner and watches its
 * snapshots. onSnapshot mirrors each snapshot into the active state and, from the first "stopped"
 * one, into the last-bot outcome. Stop, resume and detach act on the current runner. A replaced or
 * detached runner moves to `retired_` until its finished task completes. Each change ends by
 * notifying the placing-block listeners.
 */
#include "core/automation/bot_provider.h"

#include "core/async/combinators.h"
#include "core/util/json_read.h"
#include "core/util/money.h"

namespace quillon {

SavedBotConfig savedConfigOf(const BotConfig& config) {
  SavedBotConfig saved;
  saved.sku = config.sku;
  saved.name = config.name;
  saved.strategyType = config.strategyType;
  saved.params = config.params;
  saved.symbol = config.symbol;
  // The session target and limit travel together as one `sessionLimits` object.
  saved.sessionLimits = {{"target", config.target}, {"limit", config.limit}};
  saved.simulated = config.simulated;
  saved.wallet = config.wallet;
  saved.confirmedReal = config.confirmedReal;
  return saved;
}

BotProvider::BotProvider(BotEnvironment& env, KeyValueStore& store)
    : env_(env), store_(store), saved_(readSavedBotConfig(store)) {}

BotProvider::~BotProvider() {
  // The watch is dropped before stopping, so snapshots sent by the stop no longer reach onSnapshot
  // on a provider that is being destroyed.
  runnerWatch_.reset();
  if (runner_) runner_->stop("App closed");
}

BotRunner& BotProvider::attachBot(BotConfig config) {
  if (runner_) {
    // The old runner is stopped while still watched, so a stopped snapshot sent during this call
    // can still update `active_` and `last_`.
    runner_->stop("Replaced by a new bot");
    runnerWatch_.reset();
    retire(std::move(runner_));
  }
  (void)writeSavedBotConfig(store_, savedConfigOf(config));
  // The write's result is ignored, and `saved_` is re-read so it shows what the store actually
  // holds.
  saved_ = readSavedBotConfig(store_);
  runner_ = std::make_unique<BotRunner>(env_, std::move(config));
  // Cleared so the new runner's first stopped snapshot writes a fresh outcome.
  lastSet_ = false;
  runnerWatch_ =
      ScopedUnsubscribe(runner_->subscribe([this](const nlohmann::json& snapshot) { onSnapshot(snapshot); }));
  runner_->start();
  return *runner_;
}

void BotProvider::onSnapshot(const nlohmann::json& snapshot) {
  active_ = snapshot;
  if (textAt(snapshot, "state") == "stopped") {
    if (!lastSet_) {
      lastSet_ = true;
      const nlohmann::json* activity = arrayAt(snapshot, "activity");
      std::string reason;
      // The stop reason is the `msg` of the first activity entry, or empty when there is none.
      if (activity != nullptr && !activity->empty()) reason = textAt((*activity)[0], "msg").value_or("");
      last_ = LastBot{textAt(snapshot, "name").value_or(""), reason, 0};
    }
    // Name and reason stay from the first stopped snapshot, but each later stopped snapshot
    // replaces the result.
    last_->pl = numberAt(snapshot, "pl").value_or(0);
  }
  changed();
}

void BotProvider::stopBot(const std::optional<std::string>& reason) {
  (void)removeSavedBotConfig(store_);
  saved_.reset();
  if (runner_) {
    runner_->stop(reason.value_or("Stopped by user"));
  }
  changed();
}

void BotProvider::resumeBot() {
  if (runner_) runner_->resume();
}

void BotProvider::detachBot() {
  (void)removeSavedBotConfig(store_);
  saved_.reset();
  if (runner_) {
    runner_->stop("Detached");
    runnerWatch_.reset();
    retire(std::move(runner_));
  }
  // The active state is cleared, but `last_` keeps the outcome.
  active_.reset();
  changed();
}

void BotProvider::retire(std::unique_ptr<BotRunner> runner) {
  // The raw pointer is kept so the entry can be found in the list after the owner has moved into
  // it.
  BotRunner* raw = runner.get();
  retired_.push_back(std::move(runner));
  // Dropped on the next turn once recorded, never inside the runner's own call.
  raw->finished().then([weak = weak_.weak(), raw](const Result<Unit>&) {
    // The provider may be gone by the time the runner finishes; both this check and the one in the
    // timer guard against that.
    if (!weak) return;
    Timer drop = weak->env_.scheduler().after(0, [weak, raw] {
      if (!weak) return;
      auto& list = weak->retired_;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == raw) {
          list.erase(it);
          break;
        }
      }
    });
    // Detached so the zero-delay drop still runs after this handle goes out of scope.
    drop.detach();
  });
}

Task<Unit> BotProvider::closeForApp() {
  std::vector<Task<Unit>> waits;
  if (runner_) {
    runner_->stop("App closed");
    waits.push_back(runner_->finished());
  }
  // Retired runners are waited for too, since they may not have recorded their sessions yet.
  for (const auto& runner : retired_) waits.push_back(runner->finished());
  // allSettled waits for every runner whatever its result, and the mapping turns the outcome into
  // a plain success.
  return mapResult(allSettled(std::move(waits)), [](const std::vector<Result<Unit>>&) { return Result<Unit>(Unit{}); });
}

nlohmann::json BotProvider::snapshot() const {
  // Each absent part is sent as null.
  nlohmann::json out = {{"active", active_ ? *active_ : nlohmann::json(nullptr)},
                        {"savedConfig", saved_ ? savedBotConfigJson(*saved_) : nlohmann::json(nullptr)},
                        {"lastBot", nullptr}};
  if (last_) {
    out["lastBot"] = {
        {"name", last_->name}, {"reason", last_->reason}, {"pl", last_->pl}, {"plText", formatMoney(last_->pl)}};
  }
  return out;
}

PlacingBlockState BotProvider::current() const {
  // No block without a runner, once it has stopped, or while its rules do not block. A block
  // without a reason carries an empty text.
  if (!runner_ || runner_->state() == BotState::kStopped || !runner_->blocked()) return {};
  return {true, runner_->blockedReason().value_or("")};
}

}  // namespace quillon
