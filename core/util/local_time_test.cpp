#include "core/util/local_time.h"

#include <gtest/gtest.h>

#include "core/testing/time_zone.h"

namespace quillon {
namespace {

using testing::inZone;

TEST(LocalTime, MidnightIsTheStartOfTheLocalDay) {
  inZone("UTC", [] {
    EXPECT_EQ(localMidnightMs(1'700'000'000'000), 1'699'920'000'000);  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(localMidnightMs(1'699'920'000'000), 1'699'920'000'000);
  });
  inZone("Asia/Kolkata", [] {
    // 2023-11-15 03:43:20 in India; its day began at 2023-11-14 18:30 UTC.
    EXPECT_EQ(localMidnightMs(1'700'000'000'000), 1'699'986'600'000);
  });
  inZone("America/Sao_Paulo", [] {
    // 2018-11-04 had no local midnight (the clocks jumped to 01:00): the day starts at 01:00.
    EXPECT_EQ(localMidnightMs(1'541'340'000'000), 1'541'300'400'000);
  });
}

}  // namespace
}  // namespace quillon
