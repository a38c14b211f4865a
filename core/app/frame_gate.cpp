/*
 * Decides the app's top-level screen, and the view inside the main screen, from the service
 * session, the broker session and the user's terms state, then publishes them as a state. Every
 * session change, terms answer, acceptance or retry goes through update(), which reruns apply()
 * until no further change arrived during a pass. apply() follows the user, refetching terms when
 * the subject changes, decides the screen, and enters or leaves the main frame. It republishes
 * only when the screen or view changed, and notifies main-frame listeners on a flip. Entering
 * schedules one broker restore; serial and entry counters make stale answers ignored.
 */
#include "core/app/frame_gate.h"

#include <array>

#include "core/util/json_read.h"
#include "core/util/log.h"

namespace quillon {
namespace {

// Indexed by the Screen value, so the order must match that enum; kMainViewNames likewise, with ""
// for kNone.
const std::array<std::string, 7> kScreenNames = {"blank", "signIn",           "admin", "suspended",
                                                 "terms", "termsUnavailable", "main"};
const std::array<std::string, 4> kMainViewNames = {"", "restoring", "connect", "frame"};

}  // namespace

FrameGate::FrameGate(Deps deps)
    : scheduler_(deps.scheduler),
      client_(deps.client),
      service_(deps.service),
      broker_(deps.broker),
      states_(deps.states) {
  serviceWatch_ = ScopedUnsubscribe(service_.onChange([this] { update(); }));
  brokerWatch_ = ScopedUnsubscribe(broker_.onChange([this] { update(); }));
  update();
}

FrameGate::~FrameGate() = default;

const std::string& FrameGate::screen() const { return kScreenNames[static_cast<size_t>(screen_)]; }

const std::string& FrameGate::mainView() const { return kMainViewNames[static_cast<size_t>(main_)]; }

bool FrameGate::isScreenName(const std::string& name) {
  for (const std::string& known : kScreenNames) {
    if (known == name) return true;
  }
  return false;
}

nlohmann::json FrameGate::snapshot() const {
  return {{"screen", screen()},
          {"main", main_ == MainView::kNone ? nlohmann::json(nullptr) : nlohmann::json(mainView())},
          {"termsError",
           screen_ == Screen::kTermsUnavailable ? nlohmann::json(kTermsUnavailableText) : nlohmann::json(nullptr)}};
}

void FrameGate::termsAccepted() {
  // Ignored without a terms subject: signed out, an administrator, or viewing as someone.
  if (!termsUser_) return;
  ++termsSerial_;  // an answer still on its way knows less than the acceptance
  terms_ = Terms::kAccepted;
  update();
}

void FrameGate::retryTerms() {
  // Only a failed load can be retried; during the retry the screen stays termsUnavailable.
  if (!termsUser_ || terms_ != Terms::kFailed) return;
  fetchTerms(Terms::kRetrying);
  update();
}

// A change may arrive while the gate applies another (a terms answer that comes at
// once, a listener that signs out): it is applied right after, never inside.
void FrameGate::update() {
  // A nested call only asks for another pass, so apply() never runs inside itself.
  if (updating_) {
    again_ = true;
    return;
  }
  updating_ = true;
  do {
    again_ = false;
    apply();
  } while (again_);
  updating_ = false;
}

void FrameGate::apply() {
  followUser();
  const Screen next = decide();
  // Taken before this pass changes anything, so the end of the pass can tell whether visibility
  // flipped.
  const bool wasShown = mainFrameShown();
  if (next == Screen::kMain && !wasShown) enterMain();
  if (next != Screen::kMain && wasShown) leaveMain();
  const Screen before = screen_;
  const MainView mainBefore = main_;
  screen_ = next;
  main_ = next == Screen::kMain ? decideMain() : MainView::kNone;
  // The null check makes the first pass always publish.
  if (published_.is_null() || screen_ != before || main_ != mainBefore) {
    published_ = snapshot();
    logDebug("[Frame] screen " + screen() + (main_ != MainView::kNone ? " (" + mainView() + ")" : ""));
    states_.publish(kStateName, published_);
  }
  if (mainFrameShown() != wasShown) mainFrameListeners_.notify(mainFrameShown());
}

// Whose terms apply: the signed-in user's, unless it is an administrator or an
// administrator views the product as them. Another person starts from nothing.
void FrameGate::followUser() {
  const std::optional<ServiceUser>& user = service_.user();
  std::optional<std::string> subject;
  // Only a signed-in non-admin who is not being viewed as has terms to check.
  if (user && user->role != "admin" && !service_.impersonating()) subject = user->id;
  if (subject == termsUser_) return;
  termsUser_ = std::move(subject);
  ++termsSerial_;
  terms_ = Terms::kUnknown;
  if (termsUser_) fetchTerms(Terms::kLoading);
}

FrameGate::Screen FrameGate::decide() {
  // Checked in order, so a signed-in administrator sees the admin screen before the account or
  // terms have loaded.
  if (!service_.ready()) return Screen::kBlank;
  const std::optional<ServiceUser>& user = service_.user();
  if (!user) return Screen::kSignIn;
  const bool viewedAs = service_.impersonating();
  if (user->role == "admin" && !viewedAs) return Screen::kAdmin;
  // The service session always settles on an account state (an empty one when the
  // service cannot be asked); until then suspension is unknown.
  const nlohmann::json& account = service_.account();
  if (!account.is_object()) return Screen::kBlank;
  if (textAt(account, "status") == "suspended") return Screen::kSuspended;
  if (!viewedAs) {
    switch (terms_) {
      case Terms::kUnknown:
      case Terms::kLoading:
        return Screen::kBlank;
      case Terms::kFailed:
      case Terms::kRetrying:
        return Screen::kTermsUnavailable;
      case Terms::kNotAccepted:
        return Screen::kTerms;
      case Terms::kAccepted:
        break;
    }
  }
  return Screen::kMain;
}

FrameGate::MainView FrameGate::decideMain() const {
  // Viewing as a user shows the frame even without a broker login.
  if (service_.impersonating() || broker_.auth()) return MainView::kFrame;
  if (broker_.derivRestoring() || entryRestorePending_) return MainView::kRestoring;
  return MainView::kConnect;
}

void FrameGate::fetchTerms(Terms whileLoading) {
  terms_ = whileLoading;
  // The new serial outdates any fetch still pending.
  const uint64_t serial = ++termsSerial_;
  // The task is not kept: the coroutine holds only a weak reference and applies its answer itself.
  Task<Unit> fetching = fetchTask(weak_.weak(), serial, client_.documentsGet(kTermsKey));
  (void)fetching;
}

Task<Unit> FrameGate::fetchTask(WeakRef<FrameGate> self, uint64_t serial, Task<nlohmann::json> asking) {
  auto answer = co_await asking;
  // A destroyed gate, a newer fetch, an acceptance or a change of user makes this answer stale.
  if (!self || self->termsSerial_ != serial) co_return Unit{};
  if (answer.ok() && answer.value().is_object()) {
    // A document without `accepted` counts as not accepted.
    self->terms_ = boolAt(answer.value(), "accepted").value_or(false) ? Terms::kAccepted : Terms::kNotAccepted;
  } else {
    logWarn("[Frame] the terms could not be loaded: " +
            (answer.ok() ? std::string("the answer is not a document") : answer.error().message));
    self->terms_ = Terms::kFailed;
  }
  self->update();
  co_return Unit{};
}

void FrameGate::enterMain() {
  // Counting on both entry and leave means a restore from an earlier entry is ignored, even after
  // re-entering.
  ++entry_;
  entryRestorePending_ = true;
  // Delayed to a later turn so the restore does not start inside apply().
  restoreTimer_ = scheduler_.after(0, [this] { restoreOnEntry(); });
}

void FrameGate::leaveMain() {
  ++entry_;
  entryRestorePending_ = false;
  restoreTimer_.cancel();
}

void FrameGate::restoreOnEntry() {
  Task<Unit> restoring = broker_.restoreSession();
  // The restore's result is ignored; it only ends the restoring view for the same entry.
  restoring.then([self = weak_.weak(), entry = entry_](const Result<Unit>&) {
    if (!self || self->entry_ != entry) return;
    self->entryRestorePending_ = false;
    self->update();
  });
}

}  // namespace quillon
