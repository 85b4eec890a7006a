/*
 * Checks how one JSON argument becomes a C++ value: the target type picks the conversion, and a
 * value of the wrong kind gives an error and is not coerced.
 */
#include "app/json_args.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(ArgumentAs, IntegersMustBeIntegralAndFit) {
  // The null pointer carries only a type: it selects the integer conversion.
  int64_t* asInteger = nullptr;
  EXPECT_EQ(argumentAs(Json(12), 1, asInteger), 12);
  EXPECT_EQ(argumentAs(Json(-5), 1, asInteger), -5);
  EXPECT_EQ(argumentAs(Json::parse("9223372036854775807"), 1, asInteger), INT64_MAX);
  // "12.0" and "1e3" are whole in value but written as floating-point numbers, so they are
  // refused. 9223372036854775808 is one above INT64_MAX.
  for (const char* bad : {"12.0", "1e3", "\"12\"", "true", "null", "9223372036854775808", "[1]"}) {
    const auto result = argumentAs(Json::parse(bad), 2, asInteger);
    ASSERT_FALSE(result.has_value()) << bad;
    // The 2 passed as the position comes back in the text, so a caller can tell which argument was
    // wrong.
    EXPECT_TRUE(result.error().text().starts_with("argument 2 must be an integer")) << result.error().text();
  }
}

TEST(ArgumentAs, KindsAreNotConverted) {
  EXPECT_EQ(argumentAs(Json(true), 1, static_cast<bool*>(nullptr)), true);
  EXPECT_FALSE(argumentAs(Json(1), 1, static_cast<bool*>(nullptr)).has_value());
  EXPECT_EQ(argumentAs(Json("x"), 1, static_cast<std::string*>(nullptr)), "x");
  EXPECT_FALSE(argumentAs(Json(1), 1, static_cast<std::string*>(nullptr)).has_value());
  // A whole number is accepted where a double is wanted, as JSON has a single number kind.
  EXPECT_EQ(argumentAs(Json(2), 1, static_cast<double*>(nullptr)), 2.0);
}

TEST(ArgumentAs, BytesComeAsBase64) {
  const auto bytes = argumentAs(Json("aGVsbG8="), 1, static_cast<Bytes*>(nullptr));
  ASSERT_TRUE(bytes.has_value());
  // Eight characters with one "=" of padding decode to five bytes.
  EXPECT_EQ(std::string(bytes->data.begin(), bytes->data.end()), "hello");
  EXPECT_TRUE(argumentAs(Json(""), 1, static_cast<Bytes*>(nullptr))->data.empty());
  // "$" is outside the base64 alphabet. Below, a lone "a" holds just 6 bits, too few for a byte,
  // and an array of numbers is no substitute for the text form.
  EXPECT_FALSE(argumentAs(Json("a$=="), 1, static_cast<Bytes*>(nullptr)).has_value());
  EXPECT_FALSE(argumentAs(Json("a"), 1, static_cast<Bytes*>(nullptr)).has_value());
  EXPECT_FALSE(argumentAs(Json::array({1, 2}), 1, static_cast<Bytes*>(nullptr)).has_value());
}

}  // namespace
}  // namespace launcher
