/*
 * Runs the demo signal cycle: a poll at start and on a repeating timer fetches the service's
 * trigger, and `offer` checks it before making it the current signal. `tradesChanged` arms that
 * signal on a random delay once a matching trade is held, and `fire` then spikes the symbol,
 * records the id as used, reports it consumed and clears the signal. `signal_`, `armed_` and
 * `used_` are shared by every step; ids are compared by their JSON dump, so 41 and "41" count as
 * different triggers. `card` renders the current state for display.
 */
#include "core/trading/demo_signals.h"

#include "core/util/json_read.h"
#include "core/util/log.h"

namespace quillon {
namespace {

// Any direction other than "up" maps to "Sell"; `offer` only ever lets "up" or "down" through.
std::string sideFor(const std::string& direction) { return direction == "up" ? "Buy" : "Sell"; }

}  // namespace

// A linear lookup over six fixed codes; an unknown code such as "R_100" comes back unchanged.
std::string signalSymbolLabel(const std::string& code) {
  static const std::pair<const char*, const char*> kLabels[] = {{"BOOM300", "Boom 300"},   {"BOOM500", "Boom 500"},
                                                                {"BOOM1000", "Boom 1000"}, {"CRASH300", "Crash 300"},
                                                                {"CRASH500", "Crash 500"}, {"CRASH1000", "Crash 1000"}};
  for (const auto& [known, label] : kLabels) {
    if (code == known) return label;
  }
  return code;
}

DemoSignals::DemoSignals(Scheduler& scheduler, RandomSource& random, ServiceClient& service, Hooks hooks)
    : scheduler_(scheduler), random_(random), service_(service), hooks_(std::move(hooks)) {}

void DemoSignals::start() {
  // The poll gets a weak reference rather than `this`, because its answer can arrive after the
  // object is gone.
  Task<Unit> polling = poll(weak_.weak());
  (void)polling;
  // The first repeat comes kPollMs (10000 ms) after start, on top of the immediate poll above.
  pollTimer_ = scheduler_.every(kPollMs, [this] {
    Task<Unit> again = poll(weak_.weak());
    (void)again;
  });
}

Task<Unit> DemoSignals::poll(WeakRef<DemoSignals> self) {
  // Dereferencing before the await is sound: the caller is running on the live object. Only after
  // the `co_await` can it have gone, hence the `!self` check below.
  Task<nlohmann::json> asking = self->service_.demoTriggerGet();
  auto answer = co_await asking;
  if (!self || !answer.ok()) co_return Unit{};  // a failed poll waits for the next one
  // An answer without a "trigger" object leaves the current signal as it was.
  const nlohmann::json* trigger = objectAt(answer.value(), "trigger");
  if (trigger != nullptr) self->offer(*trigger);
  co_return Unit{};
}

void DemoSignals::offer(const nlohmann::json& trigger) {
  const nlohmann::json* id = memberAt(trigger, "id");
  auto symbol = textAt(trigger, "symbol");
  auto direction = textAt(trigger, "direction");
  if (id == nullptr || id->is_null() || !symbol || (direction != "up" && direction != "down")) return;
  // The service keeps offering a trigger until it sees the consume, so without this check a fired
  // trigger would come back on the next poll.
  if (used_.count(dumpJson(*id)) != 0) return;
  // A repeat of the current trigger changes nothing; without this check every 10 s poll would
  // cancel and restart the arm timer.
  if (signal_ && signal_->id == *id) return;
  armTimer_.cancel();  // a newer signal replaces the old one and its pending spike
  armed_ = false;
  signal_ = Signal{*id, *symbol, *direction};
  if (hooks_.changed) hooks_.changed();
  // A new signal arms at once if a matching trade is already held.
  tradesChanged();
}

void DemoSignals::tradesChanged() {
  // The `armed_` check keeps a second trade-list change from restarting a running timer.
  if (!signal_ || armed_ || used_.count(dumpJson(signal_->id)) != 0) return;
  // Without a holdsLiveTrade hook, nothing ever arms.
  if (!hooks_.holdsLiveTrade || !hooks_.holdsLiveTrade(signal_->symbol, sideFor(signal_->direction))) return;
  armed_ = true;
  // The delay is 8000 + draw × 7000, truncated. A draw of 0.5 gives 11500 ms, and 0.9999 gives
  // 14999.3, which truncates to 14999 ms.
  const auto delay = kArmBaseMs + static_cast<int64_t>(random_.uniform() * kArmSpreadMs);
  armTimer_ = scheduler_.after(delay, [this] { fire(); });
  if (hooks_.changed) hooks_.changed();
}

void DemoSignals::fire() {
  if (!signal_) return;
  // A copy, because `signal_` is reset below while the values are still needed for the consume
  // call.
  const Signal fired = *signal_;
  // The id is marked used before the hook and the consume call, so a later poll that re-offers it
  // is ignored even if the consume fails.
  used_.insert(dumpJson(fired.id));
  logDebug("[DemoSpike] timer fired | symbol: " + fired.symbol + " | direction: " + fired.direction +
           " | side: " + sideFor(fired.direction));
  if (hooks_.forceSpike) hooks_.forceSpike(fired.symbol, fired.direction);
  Task<nlohmann::json> consuming = service_.demoTriggerConsume(fired.id);
  (void)consuming;  // failures are ignored: the id is used here either way
  signal_.reset();
  armed_ = false;
  if (hooks_.changed) hooks_.changed();
}

nlohmann::json DemoSignals::card() const {
  if (!signal_) return nullptr;
  const std::string label = signalSymbolLabel(signal_->symbol);
  const std::string side = sideFor(signal_->direction);
  const std::string move = signal_->direction == "up" ? "upward spike (Boom)" : "downward spike (Crash)";
  nlohmann::json card = {{"id", signal_->id}, {"symbol", signal_->symbol},
                         {"label", label},    {"direction", signal_->direction},
                         {"side", side},      {"armed", armed_}};
  if (armed_) {
    card["title"] = "Spike incoming — " + label;
    card["text"] =
        "The spike is occurring now — if you are in a " + side + " trade, you may close it when your target is met.";
  } else {
    card["title"] = "Signal — " + label;
    card["text"] = "Conditions building for a possible " + move + ". Select " + label + " and place a " + side +
                   " trade to position for the move.";
  }
  return card;
}

}  // namespace quillon
