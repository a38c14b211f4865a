// Where C code calls into ours (GLib sources and signals, libsoup handlers, WebKit
// messages), no exception may unwind: it would end the whole program. `guarded` runs
// a callback body, logs any exception with the boundary's tag and reports whether it
// finished. Main thread only, like its callers.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "core/util/log.h"

namespace quillon {

template <typename Body>
bool guarded(const char* where, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (const std::exception& failure) {
    try {
      logWarn(std::string(where) + " unexpected failure: " + failure.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      logWarn(std::string(where) + " unexpected failure");
    } catch (...) {
    }
  }
  return false;
}

}  // namespace quillon
