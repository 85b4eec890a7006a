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
      {"\xc3", "\"\\xc3\""},                   // cut-off sequence
      {"\xc0\xaf", "\"\\xc0\\xaf\""},          // overlong "/"
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // surrogate
      {"a\u00a0b", "\"a\\u00a0b\""},           // no-break space is not printable
      {"\u200b", "\"\\u200b\""},
      {"\U000F0000", "\"\\U000f0000\""},
      {"\u0085", "\"\\u0085\""},
      {"\U0001F600", "\"\U0001F600\""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(quoteText(input), expected) << "input bytes: " << input.size();
  }
}

}  // namespace
}  // namespace launcher
