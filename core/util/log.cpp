/*
 * Writes each log line to stderr with a newline; debug lines only when QUILLON_DEBUG is set.
 */
#include "core/util/log.h"

#include <cstdio>
#include <cstdlib>

namespace quillon {

void logWarn(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

void logDebug(const std::string& line) {
  // The environment is read once, on the first debug call, so setting the variable later has no
  // effect.
  static const bool enabled = std::getenv("QUILLON_DEBUG") != nullptr;
  if (enabled) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace quillon
