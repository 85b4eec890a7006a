#include "base/quote.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(QuoteText, EscapesLikeTheQuotedVerb) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"C:\\x", "\"C:\\\\x\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"atualização", "\"atualização\""},
      {"\xff\xfe ok", "\"\\xff\\xfe ok\""},
      {"\xc3", "\"\\xc3\""},                    // cut-off sequence
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // overlong "/"
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // surrogate
      {"a\u00a0b", "\"a\\u00a0b\""},            // no-break space is not printable
      {"\u200b", "\"\\u200b\""},
      {"\U000F0000", "\"\\U000f0000\""},
      {"\u0085", "\"\\u0085\""},
      {"\U0001F600", "\"\U0001F600\""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(quoteText(input), expected) << "input bytes: " << input.size();
  }
}

// Text from outside is cut at whole characters, "…" standing for the rest,
// and never carries a control character to the terminal.
TEST(ShownText, EscapesAndCuts) {
  struct Case {
    std::string input;
    size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"503 Service Unavailable", 200, "503 Service Unavailable"},
      {"500 \x1b[2J\x07", 200, "500 \\x1b[2J\\a"},
      {std::string(10, 'w'), 5, std::string(5, 'w') + "\u2026"},
      {"abcde", 5, "abcde"},
      // Whole characters: six two-byte letters cut after five.
      {"\xc3\xa7\xc3\xa3\xc3\xa9\xc3\xb5\xc3\xa1\xc3\xad", 5, "\xc3\xa7\xc3\xa3\xc3\xa9\xc3\xb5\xc3\xa1\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(shownText(c.input, c.limit), c.expected) << c.input;
  EXPECT_EQ(quoteShortened(std::string(7, 'q'), 3), "\"qqq\u2026\"");
  EXPECT_EQ(quoteShortened("a\"b", 3), quoteText("a\"b"));
}

}  // namespace
}  // namespace launcher
