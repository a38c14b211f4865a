// Result<T> holds either a value or an Error. It is how a synchronous operation
// reports failure; asynchronous ones complete their task with the same pair.
// QUILLON_TRY(expr) returns the error of a failed Result to the caller.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "core/async/error.h"

namespace quillon {

template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  const Error& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, Error> state_;
};

/** The value of a Result that has no value of its own. */
struct Unit {};
using Status = Result<Unit>;
inline Status okStatus() { return Unit{}; }

}  // namespace quillon

#define QUILLON_TRY(expr)               \
  do {                                  \
    auto quillonTryResult_ = (expr);    \
    if (!quillonTryResult_.ok()) {      \
      return quillonTryResult_.error(); \
    }                                   \
  } while (false)
