/*
 * Counts failed sign-ins per lower-cased e-mail and per peer, and turns each count into a wait.
 * `failed` feeds both maps through `add`, `waitMs` answers the longer of the two waits from
 * `waitFor`, and `succeeded` clears only the e-mail's count, so a peer's count stays. An entry
 * quiet for `kForgetAfterMs` counts as zero in both the wait and the next failure.
 */
#include "sandbox/service/sign_in_throttle.h"

#include <algorithm>

#include "sandbox/service/sql_helpers.h"

namespace quillon {
namespace {

constexpr int kFreeFailuresPerEmail = 5;
constexpr int kFreeFailuresPerPeer = 50;
constexpr int64_t kFirstLockoutMs = 30'000;
constexpr int64_t kLongestLockoutMs = 15 * 60'000;
constexpr int64_t kForgetAfterMs = 15 * 60'000;
// Past this many remembered keys the quiet ones are dropped, so the maps stay small.
constexpr size_t kPruneAbove = 10'000;

}  // namespace

int64_t SignInThrottle::waitFor(const std::map<std::string, Count>& counts, const std::string& key, int freeFailures,
                                int64_t nowMs) {
  auto found = counts.find(key);
  // No wait until the count reaches the free failures; the failure that reaches them already
  // brings the first lockout.
  if (found == counts.end() || found->second.failures < freeFailures) return 0;
  const int64_t since = nowMs - found->second.lastFailureMs;
  if (since >= kForgetAfterMs) return 0;
  // Each failure past the free ones doubles the lockout. For example, 7 e-mail failures give 2
  // doublings, so 30,000 << 2 = 120,000 ms; 20,000 ms after the last failure, 100,000 ms remain.
  // The limit of 10 bounds the shift, and 5 doublings already pass the 15-minute cap.
  const int doublings = std::min(found->second.failures - freeFailures, 10);
  const int64_t lockout = std::min(kFirstLockoutMs << doublings, kLongestLockoutMs);
  return std::max<int64_t>(0, lockout - since);
}

int64_t SignInThrottle::waitMs(const std::string& email, const std::string& peer, int64_t nowMs) {
  return std::max(waitFor(byEmail_, sql::lower(email), kFreeFailuresPerEmail, nowMs),
                  waitFor(byPeer_, peer, kFreeFailuresPerPeer, nowMs));
}

void SignInThrottle::add(std::map<std::string, Count>& counts, const std::string& key, int64_t nowMs) {
  // Pruning runs only when a failure arrives while the map is large, and it drops just the entries
  // already forgotten.
  if (counts.size() > kPruneAbove) {
    std::erase_if(counts, [nowMs](const auto& entry) { return nowMs - entry.second.lastFailureMs >= kForgetAfterMs; });
  }
  Count& count = counts[key];
  // A new key or a quiet one starts counting again from zero, so old failures never carry into a
  // new lockout.
  if (nowMs - count.lastFailureMs >= kForgetAfterMs) count.failures = 0;
  ++count.failures;
  count.lastFailureMs = nowMs;
}

void SignInThrottle::failed(const std::string& email, const std::string& peer, int64_t nowMs) {
  // Without an e-mail, only the peer is counted.
  if (!email.empty()) add(byEmail_, sql::lower(email), nowMs);
  add(byPeer_, peer, nowMs);
}

void SignInThrottle::succeeded(const std::string& email) { byEmail_.erase(sql::lower(email)); }

}  // namespace quillon
