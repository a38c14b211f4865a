/*
 * Checks how the bus name and object path are formed from an identifier, with and without a
 * hyphen; a hyphen becomes an underscore in both.
 */
#include "host/single_instance.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(SingleInstanceNames, FormedFromTheIdentifier) {
  EXPECT_EQ(singleInstanceBusName("com.quillon.app"), "com.quillon.app.SingleInstance");
  EXPECT_EQ(singleInstanceObjectPath("com.quillon.app.SingleInstance"), "/com/quillon/app/SingleInstance");
  EXPECT_EQ(singleInstanceBusName("com.quillon-beta.app"), "com.quillon_beta.app.SingleInstance");
  EXPECT_EQ(singleInstanceObjectPath(singleInstanceBusName("com.quillon-beta.app")),
            "/com/quillon_beta/app/SingleInstance");
}

}  // namespace
}  // namespace quillon
