/*
 * Asks the service for a newer release while the main frame is shown. Entering checks at once and
 * then every kIntervalMs; leaving cancels the timer and clears any notice. Each check carries the
 * epoch current when it started, and its answer is dropped if the epoch has moved on or the object
 * is gone. A usable answer becomes a notice {version, download_url, release_url}; listeners hear
 * of it only when it differs from the last one and the dismissal is not set in the session store.
 */
#include "core/service/update_check.h"

#include "core/util/json_read.h"
#include "core/util/log.h"

namespace quillon {
namespace {

// An empty text reads as null too, so a blank "version" means there is no update.
nlohmann::json textOrNull(const nlohmann::json& object, const char* key) {
  auto text = textAt(object, key);
  return text && !text->empty() ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

UpdateCheck::UpdateCheck(Deps deps) : deps_(std::move(deps)) {
  if (deps_.platform.empty()) deps_.platform = "unknown";
}

void UpdateCheck::enterMainFrame() {
  // A repeated enter does nothing, so a second timer is never started.
  if (shown_) return;
  shown_ = true;
  ++epoch_;
  timer_ = deps_.scheduler.every(kIntervalMs, [this] { check(); });
  check();
}

void UpdateCheck::leaveMainFrame() {
  if (!shown_) return;
  shown_ = false;
  ++epoch_;
  timer_.cancel();
  if (notice_.is_null()) return;
  notice_ = nullptr;
  changeListeners_.notify();
}

void UpdateCheck::check() {
  Task<Unit> checking = checkTask(weak_.weak(), deps_.service.updatesCheck(deps_.version, deps_.platform), epoch_);
  (void)checking;
}

Task<Unit> UpdateCheck::checkTask(WeakRef<UpdateCheck> self, Task<nlohmann::json> asking, uint64_t epoch) {
  auto answer = co_await asking;
  if (!self || self->epoch_ != epoch) co_return Unit{};
  if (!answer.ok()) {
    logDebug("[Update] check failed: " + answer.error().message);
    co_return Unit{};
  }
  nlohmann::json version = textOrNull(answer.value(), "version");
  // An answer without a version leaves the earlier notice in place.
  if (version.is_null()) co_return Unit{};
  nlohmann::json notice = {{"version", version},
                           {"download_url", textOrNull(answer.value(), "download_url")},
                           {"release_url", textOrNull(answer.value(), "release_url")}};
  if (notice == self->notice_) co_return Unit{};
  self->notice_ = std::move(notice);
  // The notice is stored even while dismissed, but listeners are not told, because snapshot shows
  // null then.
  if (!self->dismissed()) self->changeListeners_.notify();
  co_return Unit{};
}

Task<nlohmann::json> UpdateCheck::download() {
  if (notice_.is_null()) return readyTask<nlohmann::json>(Error::make("NotAllowed", kNoUpdateText));
  std::optional<std::string> url = textAt(notice_, "download_url");
  if (!url) url = textAt(notice_, "release_url");
  if (!url) return readyTask<nlohmann::json>(Error::make("NotAllowed", kNoUpdateText));
  return openTask(deps_.open(*url));
}

Task<nlohmann::json> UpdateCheck::openTask(Task<Unit> opening) {
  auto opened = co_await opening;
  if (!opened.ok()) co_return opened.error();
  co_return nlohmann::json(nullptr);
}

void UpdateCheck::dismiss() {
  if (dismissed()) return;
  // If the write fails, listeners are still notified, but dismissed() reads the store and stays
  // false, so the notice keeps showing.
  Status stored = deps_.session.set(kDismissedKey, "1");
  if (!stored.ok()) logWarn("[Update] could not keep the dismissal: " + stored.error().message);
  changeListeners_.notify();
}

bool UpdateCheck::dismissed() const { return deps_.session.get(kDismissedKey) == std::optional<std::string>("1"); }

nlohmann::json UpdateCheck::snapshot() const { return dismissed() ? nlohmann::json(nullptr) : notice_; }

}  // namespace quillon
