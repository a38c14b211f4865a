// Starting external programs. Every program is started from an argument vector
// searched on PATH, never through a shell, so no text reaches a shell parser.
#pragma once

#include <string>
#include <vector>

#include "core/async/result.h"

namespace quillon {

/** Runs a program and waits for it; fails when it cannot start or exits non-zero. */
Status runToCompletion(const std::vector<std::string>& argv);

/** Starts a program without waiting for it; fails only when it cannot start. */
Status startDetached(const std::vector<std::string>& argv);

}  // namespace quillon
