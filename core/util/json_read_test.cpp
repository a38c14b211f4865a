/*
 * Tests the non-throwing JSON readers: a member of the wrong type, or any member of a non-object,
 * reads as absent, whole numbers are range-checked against int64, argument readers fail with
 * "InvalidArgs" naming the member, and dumping and parsing never throw.
 */
#include "core/util/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillon {
namespace {

using Json = nlohmann::json;

TEST(JsonRead, MembersOfTheWrongTypeReadAsAbsent) {
  const Json object = {
      {"text", "a"},           {"number", 1.5},           {"whole", 60},       {"flag", true}, {"nothing", nullptr},
      {"list", Json::array()}, {"inner", Json::object()}, {"textNumber", "60"}};
  EXPECT_EQ(textAt(object, "text"), "a");
  // Types never convert: 1.5 does not read as text, and the text "60" reads as neither a number
  // nor an int.
  EXPECT_EQ(textAt(object, "number"), std::nullopt);
  EXPECT_EQ(numberAt(object, "number"), 1.5);
  EXPECT_EQ(numberAt(object, "textNumber"), std::nullopt);
  EXPECT_EQ(intAt(object, "whole"), 60);
  // 1.5 is a number but has a fraction, so it is not an int.
  EXPECT_EQ(intAt(object, "number"), std::nullopt);
  EXPECT_EQ(intAt(object, "textNumber"), std::nullopt);
  EXPECT_EQ(boolAt(object, "flag"), true);
  // A number is not a bool, whatever its value.
  EXPECT_EQ(boolAt(object, "whole"), std::nullopt);
  // A null member reads as absent, the same as a missing one.
  EXPECT_EQ(textAt(object, "nothing"), std::nullopt);
  EXPECT_EQ(textAt(object, "missing"), std::nullopt);
  EXPECT_NE(arrayAt(object, "list"), nullptr);
  // Arrays and objects are told apart, so an object member is not an array.
  EXPECT_EQ(arrayAt(object, "inner"), nullptr);
  EXPECT_NE(objectAt(object, "inner"), nullptr);
  // Reading members of something that is not an object never throws.
  for (const Json& notObject : {Json("text"), Json(3), Json::array({1}), Json(nullptr)}) {
    EXPECT_EQ(textAt(notObject, "text"), std::nullopt);
    // On an array, the key "0" is not taken as an index; any non-object gives null.
    EXPECT_EQ(memberAt(notObject, "0"), nullptr);
  }
}

TEST(JsonRead, WholeNumbersAreRangeChecked) {
  EXPECT_EQ(wholeNumber(5.0), 5);
  EXPECT_EQ(wholeNumber(-1e15), -1000000000000000);
  EXPECT_EQ(wholeNumber(5.5), std::nullopt);
  EXPECT_EQ(wholeNumber(std::nan("")), std::nullopt);
  EXPECT_EQ(wholeNumber(std::numeric_limits<double>::infinity()), std::nullopt);
  // 1e19 is above the int64 maximum of about 9.22e18, so it reads as nothing.
  EXPECT_EQ(wholeNumber(1e19), std::nullopt);
  // -2^63 is exact as a double and equals the int64 minimum, so the lower bound is inclusive.
  EXPECT_EQ(wholeNumber(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  // The largest uint64 is above the int64 range, so asInt gives nothing instead of a wrapped
  // value.
  EXPECT_EQ(asInt(Json(std::numeric_limits<uint64_t>::max())), std::nullopt);
  // A whole double reads as an int, since 5 and 5.0 read alike.
  EXPECT_EQ(asInt(Json(60.0)), 60);
}

TEST(JsonRead, ArgumentsNameTheMemberThatIsWrong) {
  const Json params = {{"symbol", "BOOM500"}, {"granularity", "60"}, {"held", "yes"}, {"empty", ""}};
  EXPECT_EQ(textArg(params, "symbol").value(), "BOOM500");
  // An empty text, a missing member and params that are not an object all fail the same way.
  for (const auto& result : {textArg(params, "empty"), textArg(params, "missing"), textArg(Json("x"), "symbol")}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "InvalidArgs");
  }
  // An optional member present with the wrong type fails instead of taking the fallback, because
  // "60" is text, not an int.
  auto granularity = optionalIntArg(params, "granularity", 60);
  ASSERT_FALSE(granularity.ok());
  EXPECT_EQ(granularity.error().code, "InvalidArgs");
  EXPECT_NE(granularity.error().message.find("`granularity`"), std::string::npos);
  EXPECT_EQ(optionalIntArg(params, "missing", 60).value(), 60);
  // Null counts as absent for an optional member, so the fallback 60 comes back.
  EXPECT_EQ(optionalIntArg(Json{{"granularity", nullptr}}, "granularity", 60).value(), 60);
  EXPECT_FALSE(boolArg(params, "held").ok());
  EXPECT_FALSE(optionalTextArg(Json{{"source", 1}}, "source", "broker").ok());
  EXPECT_EQ(optionalTextArg(Json::object(), "source", "broker").value(), "broker");
  // Text params fail, while null params read as an empty object.
  EXPECT_FALSE(objectParams(Json("params")).ok());
  EXPECT_TRUE(objectParams(Json(nullptr)).value().is_object());
}

TEST(JsonRead, DumpReplacesInvalidUtf8AndParseNeverThrows) {
  const Json withBadText = {{"message", std::string("bad \xFF\xFE end")}};
  // Each of the two invalid bytes is replaced on its own, giving two replacement characters.
  EXPECT_EQ(dumpJson(withBadText), "{\"message\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\"}");
  EXPECT_EQ(parseJson("{not json"), std::nullopt);
  EXPECT_EQ(parseJson("[1,2]").value(), Json::array({1, 2}));
}

}  // namespace
}  // namespace quillon
