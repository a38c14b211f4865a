/*
 * Validates fault and delay control bodies, keeps them in two ordered maps keyed by a call name or
 * a path pattern, and answers each request from those maps. setFailure and setDelay read and check
 * every argument before they touch a map, so a refused body changes nothing. A count or ms of zero
 * removes the entry instead of storing it. take and delayFor walk their map in key order and use
 * the first pattern that matches, where "*" stands for one whole path segment.
 */
#include "sandbox/deriv/fault_plan.h"

#include "core/util/json_read.h"

namespace quillon {
namespace {

constexpr size_t kMaxKeyLength = 512;
constexpr int64_t kMaxCount = 1'000'000;
constexpr int64_t kMaxDelayMs = 3'600'000;

Error invalid(const std::string& message) { return Error::make("InvalidArgs", message); }

// The call or path a control body names: exactly one of the two.
Result<std::string> keyOf(const nlohmann::json& body) {
  const bool hasCall = memberAt(body, "call") != nullptr;
  const bool hasPath = memberAt(body, "path") != nullptr;
  // Equal flags cover both mistakes: neither member given, or both given.
  if (hasCall == hasPath) return invalid("name exactly one of call and path");
  auto key = textArg(body, hasCall ? "call" : "path");
  if (!key) return key.error();
  const std::string& text = key.value();
  if (text.empty() || text.size() > kMaxKeyLength) return invalid(hasCall ? "call" : "path");
  if (hasPath && text.front() != '/') return invalid("path must start with /");
  return text;
}

}  // namespace

Status FaultPlan::setFailure(const nlohmann::json& body) {
  auto key = keyOf(body);
  // All arguments are read first; the checks below then report the key's error before any other.
  auto count = optionalIntArg(body, "count", 1);
  auto after = optionalIntArg(body, "after", 0);
  auto status = optionalIntArg(body, "status", 500);
  auto code = optionalTextArg(body, "code", "");
  auto message = optionalTextArg(body, "message", "");
  if (!key) return key.error();
  if (!count || count.value() < 0 || count.value() > kMaxCount) return invalid("count");
  if (!after || after.value() < 0 || after.value() > kMaxCount) return invalid("after");
  if (!status || status.value() < 400 || status.value() > 599) return invalid("status");
  if (!code) return code.error();
  if (!message) return message.error();
  // A zero count clears the key, but only after the other arguments have passed their checks.
  if (count.value() == 0) {
    failures_.erase(key.value());
    return okStatus();
  }
  // Replaces any entry under the same key, so its after and count counters start again.
  failures_[key.value()] =
      Failure{after.value(), count.value(), static_cast<int>(status.value()), code.value(), message.value()};
  return okStatus();
}

Status FaultPlan::setDelay(const nlohmann::json& body) {
  auto key = keyOf(body);
  auto ms = optionalIntArg(body, "ms", 0);
  if (!key) return key.error();
  if (!ms || ms.value() < 0 || ms.value() > kMaxDelayMs) return invalid("ms");
  if (ms.value() == 0) {
    delays_.erase(key.value());
  } else {
    delays_[key.value()] = ms.value();
  }
  return okStatus();
}

void FaultPlan::clear() {
  failures_.clear();
  delays_.clear();
}

bool FaultPlan::matches(std::string_view pattern, std::string_view key) {
  while (!pattern.empty() || !key.empty()) {
    if (pattern.empty() || key.empty()) return false;
    if (pattern.front() == '*') {
      // One whole, non-empty segment.
      const size_t end = key.find('/');
      // An empty segment, as in "/a//otp", never matches '*'.
      if (end == 0) return false;
      pattern.remove_prefix(1);
      // With no '/' left, the segment runs to the end of the key.
      key.remove_prefix(end == std::string_view::npos ? key.size() : end);
      continue;
    }
    if (pattern.front() != key.front()) return false;
    pattern.remove_prefix(1);
    key.remove_prefix(1);
  }
  return true;
}

std::optional<FaultPlan::Failure> FaultPlan::take(std::string_view key) {
  // Only the first matching pattern in key order is used, even when it only counts down `after`.
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (!matches(it->first, key)) continue;
    Failure& failure = it->second;
    if (failure.after > 0) {
      --failure.after;
      return std::nullopt;
    }
    // Copied before the decrement, so the caller sees the count as it was before this request.
    Failure met = failure;
    // Erasing is fine here because the loop returns at once.
    if (--failure.count <= 0) failures_.erase(it);
    return met;
  }
  return std::nullopt;
}

int64_t FaultPlan::delayFor(std::string_view key) const {
  for (const auto& [pattern, ms] : delays_) {
    if (matches(pattern, key)) return ms;
  }
  return 0;
}

}  // namespace quillon
