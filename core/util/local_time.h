// Calendar helpers in the user's local time zone. "Today" starts at local midnight.
#pragma once

#include <cstdint>

namespace quillon {

/** Milliseconds since the epoch of the local midnight that starts the day of `epochMs`. */
int64_t localMidnightMs(int64_t epochMs);

}  // namespace quillon
