#include "core/broker/token_refresh.h"

#include "core/util/log.h"

namespace quillon {

Task<nlohmann::json> TokenRefresh::refreshShared(const nlohmann::json& tokenSet, const std::string& userId) {
  const std::string key = userId + "\n" + textAt(tokenSet, "refresh_token").value_or("");
  // A caller still holding the access token from before the latest refresh gets that
  // refresh's set; one that already used it (a token endpoint that keeps refresh
  // tokens) needs a new one.
  if (last_ && last_->key == key && textAt(tokenSet, "access_token") != textAt(last_->merged, "access_token")) {
    return readyTask(last_->merged);
  }
  if (auto running = inFlight_.find(key); running != inFlight_.end()) return running->second;
  Task<nlohmann::json> answer = rest_.refreshTokens(textAt(tokenSet, "refresh_token").value_or(""));
  Task<nlohmann::json> refreshing = refreshTask(weak_.weak(), answer, tokenSet, userId, key, generation_);
  if (!refreshing.done()) inFlight_.emplace(key, refreshing);
  return refreshing;
}

Task<nlohmann::json> TokenRefresh::refreshTask(WeakRef<TokenRefresh> self, Task<nlohmann::json> answer,
                                               nlohmann::json tokenSet, std::string userId, std::string key,
                                               uint64_t generation) {
  auto refreshed = co_await answer;
  if (self && self->generation_ == generation) self->inFlight_.erase(key);
  if (!refreshed.ok()) co_return refreshed.error();
  if (!refreshed.value().is_object()) co_return Error::make("NoAccessToken", "Deriv did not return an access token");
  nlohmann::json merged = tokenSet.is_object() ? tokenSet : nlohmann::json::object();
  for (const auto& [member, value] : refreshed.value().items()) merged[member] = value;
  if (!self) co_return merged;
  if (self->generation_ == generation) self->last_ = Done{key, merged};
  Task<Unit> saving = self->save_(userId, merged);
  auto saved = co_await saving;
  // The old refresh token is retired now: the merged set serves this run even when
  // it could not be stored, and the next save (or sign-in) stores it.
  if (!saved.ok()) logWarn("[Quillon] could not store the refreshed Deriv token set: " + saved.error().message);
  co_return merged;
}

void TokenRefresh::forget() {
  ++generation_;
  last_.reset();
  inFlight_.clear();
}

}  // namespace quillon
