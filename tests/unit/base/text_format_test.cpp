/*
 * Checks textf, which fills printf-like verbs into a text, and errorf, which builds an Error the
 * same way and can keep another Error as its cause. The last two tests contrast %w, which leaves
 * cause() set, with %v, which only prints the inner text.
 */
#include "base/text_format.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

struct FormatCase {
  std::string expected;
  std::string actual;
};

TEST(TextFormat, VerbsPrintTheirValues) {
  const Error cause("servidor respondeu 404 Not Found");
  // A wrong or absent argument shows in the result instead of failing: %d given text yields
  // %!d(abc), %s given nothing yields %!s(MISSING), and a lone % at the end stays.
  const FormatCase cases[] = {
      {"a text", textf("a %s", "text")},
      {"-42 and 7", textf("%d and %d", -42, 7u)},
      {"true false", textf("%v %v", true, false)},
      {"x: servidor respondeu 404 Not Found", textf("x: %v", cause)},
      {"\"C:\\\\x\"", textf("%q", "C:\\x")},
      {"Expected: 00ff10, got: 1f", textf("Expected: %x, got: %x", std::string("\x00\xff\x10", 3), 31)},
      {"(25.00%)", textf("(%.2f%%)", 25.0)},
      {"12.5", textf("%v", 12.5)},
      {"%!d(abc)", textf("%d", "abc")},
      {"%!s(MISSING)", textf("%s")},
      {"100%", textf("100%%")},
      {"trailing %", textf("trailing %")},
  };
  for (const auto& [expected, actual] : cases) {
    EXPECT_EQ(actual, expected);
  }
}

TEST(TextFormat, WrappedErrorStaysAttached) {
  const Error inner = systemError("open", "/x/client.json", std::make_error_code(std::errc::no_such_file_or_directory));
  const Error outer = errorf("nao foi possivel ler %s: %w", "client.json", inner);

  EXPECT_EQ(outer.text(), "nao foi possivel ler client.json: open /x/client.json: no such file or directory");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), inner.text());
  // errorf was given no error code of its own, so this match has to come from inner, through the
  // wrap.
  EXPECT_TRUE(outer.is(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(outer.is(std::errc::permission_denied));
}

TEST(TextFormat, ErrorWithoutWrapHasNoCause) {
  const Error plain = errorf("falhou: %v", Error("inner"));
  EXPECT_EQ(plain.text(), "falhou: inner");
  EXPECT_EQ(plain.cause(), nullptr);
}

}  // namespace
}  // namespace launcher
