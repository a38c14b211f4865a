// TokenRefresh runs broker REST calls with a token set and renews the set once when
// the broker says its access token expired (`withTokenRefresh`): a 401 answer, with a
// refresh token in the set, refreshes the tokens, merges the answer over the old set
// member by member, hands the merged set to the saver (the user's secure-store entry)
// and runs the call once more. Any other failure, a second failure, or a failing
// refresh is passed on.
//
// Callers that meet a 401 with the same refresh token share one refresh: the token
// endpoint retires a refresh token when it is used, so a second refresh with it would
// be refused. A call that fails after that refresh finished is handed the set it
// produced. `forget` drops what it remembers (at sign-out).
//
// Owned by ClientCore next to the DerivRest it uses; main loop only. Calls under way
// when it is destroyed complete without refreshing or saving.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/broker/deriv_rest.h"
#include "core/util/json_read.h"
#include "core/util/weak_ref.h"

namespace quillon {

/** A call's result together with the token set that was finally used. */
template <typename T>
struct WithTokens {
  T value;
  nlohmann::json tokenSet;
};

class TokenRefresh {
 public:
  using Saver = std::function<Task<Unit>(const std::string& userId, const nlohmann::json& tokenSet)>;
  template <typename T>
  using Operation = std::function<Task<T>(const std::string& accessToken)>;

  TokenRefresh(DerivRest& rest, Saver save) : rest_(rest), save_(std::move(save)) {}
  TokenRefresh(const TokenRefresh&) = delete;
  TokenRefresh& operator=(const TokenRefresh&) = delete;

  template <typename T>
  Task<WithTokens<T>> withTokenRefresh(nlohmann::json tokenSet, std::string userId, Operation<T> op) {
    return run<T>(weak_.weak(), std::move(tokenSet), std::move(userId), std::move(op));
  }

  /** The refreshed set for this set's refresh token, refreshing once for all who ask meanwhile. */
  Task<nlohmann::json> refreshShared(const nlohmann::json& tokenSet, const std::string& userId);

  void forget();

 private:
  struct Done {
    std::string key;
    nlohmann::json merged;
  };

  template <typename T>
  static Task<WithTokens<T>> run(WeakRef<TokenRefresh> self, nlohmann::json tokenSet, std::string userId,
                                 Operation<T> op) {
    Task<T> first = op(textAt(tokenSet, "access_token").value_or(""));
    auto result = co_await first;
    if (result.ok()) co_return WithTokens<T>{std::move(result).value(), std::move(tokenSet)};
    auto refreshToken = textAt(tokenSet, "refresh_token");
    if (result.error().status != 401 || !refreshToken || refreshToken->empty() || !self) co_return result.error();
    Task<nlohmann::json> refreshing = self->refreshShared(tokenSet, userId);
    auto merged = co_await refreshing;
    if (!merged.ok()) co_return merged.error();
    Task<T> second = op(textAt(merged.value(), "access_token").value_or(""));
    auto retried = co_await second;
    if (!retried.ok()) co_return retried.error();
    co_return WithTokens<T>{std::move(retried).value(), merged.value()};
  }

  static Task<nlohmann::json> refreshTask(WeakRef<TokenRefresh> self, Task<nlohmann::json> answer,
                                          nlohmann::json tokenSet, std::string userId, std::string key,
                                          uint64_t generation);

  DerivRest& rest_;
  Saver save_;
  std::map<std::string, Task<nlohmann::json>> inFlight_;  // by user and refresh token
  std::optional<Done> last_;                              // the latest finished refresh
  uint64_t generation_ = 0;                               // moves on at every forget
  WeakFactory<TokenRefresh> weak_{this};
};

}  // namespace quillon
