#include "core/util/local_time.h"

#include <cmath>
#include <ctime>

namespace quillon {

int64_t localMidnightMs(int64_t epochMs) {
  std::time_t seconds = static_cast<std::time_t>(std::floor(static_cast<double>(epochMs) / 1000.0));
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;  // let the zone rules decide for midnight itself
  return static_cast<int64_t>(std::mktime(&local)) * 1000;
}

}  // namespace quillon
