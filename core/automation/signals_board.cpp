/*
 * Implements the Signals screen model in three parts: a catalogue load filtered down to signal
 * robots, one subscribed-list load per opening, and a subscribe flow for each robot. That flow
 * asks the service, hands the link to the opener, then polls the subscribed list on a timer. Three
 * counters keep stale answers out: session_ for the subscribed list, latestLoad_ for catalogue
 * loads, and attempts_ for each sku's subscribe flow. Every callback holds a weak reference, and
 * every state change ends in changed(), which notifies listeners synchronously.
 */
#include "core/automation/signals_board.h"

#include <algorithm>
#include <set>

#include "core/util/external_url.h"
#include "core/util/json_read.h"
#include "core/util/log.h"

namespace quillon {
namespace {

// NotLoaded breaks out to the shared return, so any value outside the cases also reads as
// "notLoaded".
const char* statusText(SignalsBoard::ListStatus status) {
  switch (status) {
    case SignalsBoard::ListStatus::Loaded:
      return "loaded";
    case SignalsBoard::ListStatus::Failed:
      return "failed";
    case SignalsBoard::ListStatus::NotLoaded:
      break;
  }
  return "notLoaded";
}

const char* controlText(SignalsBoard::ControlState state) {
  switch (state) {
    case SignalsBoard::ControlState::Loading:
      return "loading";
    case SignalsBoard::ControlState::Polling:
      return "polling";
    case SignalsBoard::ControlState::Error:
      return "error";
    case SignalsBoard::ControlState::Idle:
      break;
  }
  return "idle";
}

/** The skus of a `{subscribed: [...]}` answer; texts only. */
std::vector<std::string> subscribedSkus(const nlohmann::json& answer) {
  std::vector<std::string> skus;
  if (const nlohmann::json* list = arrayAt(answer, "subscribed")) {
    for (const auto& item : *list) {
      if (auto sku = asText(item)) skus.push_back(*sku);
    }
  }
  return skus;
}

}  // namespace

SignalsBoard::SignalsBoard(Scheduler& scheduler, SignalsService& service, OpenLink openLink)
    : scheduler_(scheduler), service_(service), openLink_(std::move(openLink)) {}

void SignalsBoard::open(double configVersion) {
  // Controls are dropped first because open() may be called on a board that is already open; this
  // also ends the polls of the earlier opening.
  dropControls();
  open_ = true;
  // Bumping session_ makes any earlier loadSubscribed answer fail its session check, so an old
  // subscribed list never lands in the new opening.
  ++session_;
  configVersion_ = configVersion;
  status_ = ListStatus::NotLoaded;
  error_.clear();
  robots_.clear();
  subscribed_.clear();
  changed();
  // The two loads run independently. With a service that answers synchronously, both can land
  // before open() returns.
  loadCatalogue();
  loadSubscribed();
}

void SignalsBoard::close() {
  if (!open_) return;
  dropControls();
  open_ = false;
  ++session_;
  // Resetting latestLoad_ to 0 leaves no outstanding load that can match, since loadCount_ is
  // pre-incremented and never hands out 0.
  latestLoad_ = 0;
  status_ = ListStatus::NotLoaded;
  error_.clear();
  robots_.clear();
  subscribed_.clear();
  changed();
}

void SignalsBoard::retry() {
  if (!open_) return;
  dropControls();  // the cards go with the list, and their controls with them
  // subscribed_ and session_ are kept, so a retry does not ask for the subscribed list again; only
  // a fresh open() does.
  status_ = ListStatus::NotLoaded;
  error_.clear();
  robots_.clear();
  changed();
  loadCatalogue();
}

void SignalsBoard::configVersionChanged(double configVersion) {
  // Only a strict rise counts: 1 then 1, or 1 then 0.5, is ignored. The version is recorded even
  // while closed.
  if (configVersion <= configVersion_) return;
  configVersion_ = configVersion;
  // Unlike retry(), this leaves the status, the list and the controls in place until the new
  // answer replaces them.
  if (open_) loadCatalogue();
}

void SignalsBoard::loadCatalogue() {
  // Each load takes a fresh number and becomes the only one whose answer counts. With loads 2 and
  // 3 in flight, only 3 is applied.
  const uint64_t load = ++loadCount_;
  latestLoad_ = load;
  Task<nlohmann::json> asking = service_.botsManifest();
  asking.then([self = weak_.weak(), load](const Result<nlohmann::json>& answer) {
    if (self) self->catalogueAnswered(load, answer);
  });
}

void SignalsBoard::catalogueAnswered(uint64_t load, const Result<nlohmann::json>& answer) {
  if (!open_ || load != latestLoad_) return;  // closed, or a newer load is under way
  // A service failure and a manifest that readBotsManifest rejects both end in the same Failed
  // state.
  Result<std::vector<CatalogueEntry>> entries =
      answer.ok() ? readBotsManifest(answer.value()) : Result<std::vector<CatalogueEntry>>(answer.error());
  if (!entries.ok()) {
    logWarn("[Signals] the catalogue could not be loaded: " + entries.error().message);
    // The cards vanish with the failed list, so their controls and polls go too.
    dropControls();
    status_ = ListStatus::Failed;
    error_ = entries.error().message;
    robots_.clear();
    changed();
    return;
  }
  robots_ = signalRobots(entries.value());
  status_ = ListStatus::Loaded;
  error_.clear();
  // A robot that left the list takes its control (and its poll) with it.
  std::set<std::string> listed;
  for (const auto& robot : robots_) listed.insert(robot.sku);
  // Walking attempts_ is enough because subscribe() sets an attempt before any control or poll
  // exists, and dropControls clears all three maps together.
  for (auto it = attempts_.begin(); it != attempts_.end();) {
    if (listed.count(it->first)) {
      ++it;
      continue;
    }
    controls_.erase(it->first);
    polls_.erase(it->first);
    it = attempts_.erase(it);
  }
  changed();
}

void SignalsBoard::loadSubscribed() {
  Task<nlohmann::json> asking = service_.telegramSignalSubscriptions();
  // This answer is tied to the opening by session_ rather than a load number. A failed answer is
  // dropped, which leaves the list empty.
  asking.then([self = weak_.weak(), session = session_](const Result<nlohmann::json>& answer) {
    if (!self || !self->open_ || self->session_ != session || !answer.ok()) return;
    for (const auto& sku : subscribedSkus(answer.value())) self->addSubscribed(sku);
    self->changed();
  });
}

bool SignalsBoard::isSubscribed(const std::string& sku) const {
  return std::find(subscribed_.begin(), subscribed_.end(), sku) != subscribed_.end();
}

SignalsBoard::Control SignalsBoard::control(const std::string& sku) const {
  auto found = controls_.find(sku);
  return found == controls_.end() ? Control{} : found->second;
}

Status SignalsBoard::subscribe(const std::string& sku) {
  const bool listed = std::any_of(robots_.begin(), robots_.end(), [&sku](const auto& r) { return r.sku == sku; });
  if (!open_ || !listed) return Error::make("InvalidArgs", "no signal robot `" + sku + "` on the board");
  const ControlState state = control(sku).state;
  // A click while the control is Loading or Polling, or on a subscribed sku, returns ok without a
  // second ask. An Error control does not block, so clicking again starts over.
  if (state == ControlState::Loading || state == ControlState::Polling || isSubscribed(sku)) return okStatus();
  // Attempt numbers start at 1, and a new subscribe for the same sku replaces the sku's entry,
  // which cuts off the older flow.
  const uint64_t attempt = nextAttempt_++;
  attempts_[sku] = attempt;
  // Loading is set before the ask because a synchronous answer may move the control on before
  // subscribe() returns.
  setControl(sku, ControlState::Loading);
  Task<nlohmann::json> asking = service_.telegramSignalSubscribe(sku);
  asking.then([self = weak_.weak(), sku, attempt](const Result<nlohmann::json>& answer) {
    if (self) self->subscribeAnswered(sku, attempt, answer);
  });
  return okStatus();
}

// Any of these breaks the match: dropControls, a reload that dropped the robot, or a later
// subscribe for the same sku.
bool SignalsBoard::current(const std::string& sku, uint64_t attempt) const {
  auto found = attempts_.find(sku);
  return open_ && found != attempts_.end() && found->second == attempt;
}

void SignalsBoard::subscribeAnswered(const std::string& sku, uint64_t attempt, const Result<nlohmann::json>& answer) {
  if (!current(sku, attempt)) return;
  if (!answer.ok()) {
    // An empty message falls back to kLinkFailure, so the card never shows a blank error.
    setControl(sku, ControlState::Error, answer.error().message.empty() ? kLinkFailure : answer.error().message);
    return;
  }
  if (boolAt(answer.value(), "already_subscribed") == true) {
    addSubscribed(sku);
    setControl(sku, ControlState::Idle);
    return;
  }
  // Only a Telegram link over https is opened; anything else would leave a poll
  // waiting for a subscription no link ever started.
  const std::optional<std::string> link = textAt(answer.value(), "deep_link");
  if (!link || uriScheme(*link) != "https") {
    setControl(sku, ControlState::Error, kLinkFailure);
    return;
  }
  // Polling waits for the opener's success; a refused link ends in Error without any ask.
  Task<Unit> opening = openLink_(*link);
  opening.then([self = weak_.weak(), sku, attempt](const Result<Unit>& opened) {
    if (self) self->linkOpened(sku, attempt, opened);
  });
}

void SignalsBoard::linkOpened(const std::string& sku, uint64_t attempt, const Result<Unit>& opened) {
  if (!current(sku, attempt)) return;
  if (!opened.ok()) {
    logWarn("[Signals] the subscribe link for " + sku + " was not opened: " + opened.error().message);
    setControl(sku, ControlState::Error, kLinkFailure);
    return;
  }
  // operator[] creates the entry if it is missing. Resetting it to Poll{} zeroes both counters and
  // replaces any earlier timer.
  Poll& poll = polls_[sku];
  poll = Poll{};
  // Each tick carries its attempt number, so a tick of a replaced flow fails current() and stops
  // there.
  poll.timer = scheduler_.every(kPollIntervalMs, [this, sku, attempt] { pollOnce(sku, attempt); });
  setControl(sku, ControlState::Polling);
}

void SignalsBoard::pollOnce(const std::string& sku, uint64_t attempt) {
  auto found = polls_.find(sku);
  if (!current(sku, attempt) || found == polls_.end()) return;
  Poll& poll = found->second;
  // The timer is cancelled as the 30th ask goes out. At 3000 ms spacing, exactly kMaxPolls asks
  // are sent, and the last leaves at 90 s.
  if (++poll.asked >= kMaxPolls) poll.timer.cancel();
  Task<nlohmann::json> asking = service_.telegramSignalSubscriptions();
  asking.then([self = weak_.weak(), sku, attempt](const Result<nlohmann::json>& answer) {
    if (self) self->pollAnswered(sku, attempt, answer);
  });
}

void SignalsBoard::pollAnswered(const std::string& sku, uint64_t attempt, const Result<nlohmann::json>& answer) {
  auto found = polls_.find(sku);
  if (!current(sku, attempt) || found == polls_.end()) return;
  ++found->second.answered;
  // A failed ask reads as an empty list: it counts towards the limit but never subscribes.
  const std::vector<std::string> skus = answer.ok() ? subscribedSkus(answer.value()) : std::vector<std::string>();
  if (std::find(skus.begin(), skus.end(), sku) != skus.end()) {
    polls_.erase(found);
    addSubscribed(sku);
    setControl(sku, ControlState::Idle);
    return;
  }
  // The user did not finish in Telegram in time: the button is offered again, silently.
  if (found->second.answered >= kMaxPolls) {
    polls_.erase(found);
    setControl(sku, ControlState::Idle);
  }
}

void SignalsBoard::addSubscribed(const std::string& sku) {
  // subscribed_ stays free of duplicates and keeps arrival order.
  if (!isSubscribed(sku)) subscribed_.push_back(sku);
}

void SignalsBoard::setControl(const std::string& sku, ControlState state, std::string error) {
  // Idle is stored as absence, so controls_ holds only busy or failed robots, and control() gives
  // the default Idle for the rest.
  if (state == ControlState::Idle) {
    controls_.erase(sku);
  } else {
    controls_[sku] = Control{state, std::move(error)};
  }
  changed();
}

void SignalsBoard::dropControls() {
  controls_.clear();
  polls_.clear();  // cancels their timers
  attempts_.clear();
}

nlohmann::json SignalsBoard::snapshot() const {
  nlohmann::json robots = nlohmann::json::array();
  nlohmann::json controls = nlohmann::json::object();
  for (const auto& robot : robots_) {
    robots.push_back({{"sku", robot.sku},
                      {"name", robot.name},
                      {"description", robot.description},
                      {"icon", robot.icon},
                      {"accentColor", robot.accentColor},
                      {"signalsPerDay", robot.signalsPerDay ? nlohmann::json(*robot.signalsPerDay) : nullptr}});
    // Every listed robot gets a control entry, idle ones included, so the page finds a state for
    // each card.
    const Control shown = control(robot.sku);
    controls[robot.sku] = {{"state", controlText(shown.state)},
                           {"error", shown.state == ControlState::Error ? nlohmann::json(shown.error) : nullptr}};
  }
  return {{"status", statusText(status_)},
          {"error", status_ == ListStatus::Failed ? nlohmann::json(error_) : nullptr},
          {"robots", robots},
          {"subscribed", subscribed_},
          {"controls", controls}};
}

}  // namespace quillon
