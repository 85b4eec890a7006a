#pragma once

// Quoting text for messages (%q), and cutting a shown text to its limit.

#include <string>
#include <string_view>

namespace launcher {

// The text in double quotes with backslash, double quote and control
// characters escaped, the form "%q" prints: \a \b \f \n \r \t \v for their
// controls, \xNN for other control bytes and for bytes that are not valid
// UTF-8, \uNNNN or \UNNNNNNNN for non-printable characters, and printable
// non-ASCII characters as they are.
std::string quoteText(std::string_view text);

// How much of a text from outside (a name in a manifest, a server's reason
// phrase) a message shows: enough to recognise it, never a flood.
inline constexpr size_t kShownNameLimit = 300;
inline constexpr size_t kShownPhraseLimit = 200;

// quoteText of at most `limit` characters, "…" standing for the rest.
std::string quoteShortened(std::string_view text, size_t limit);

// A text from outside as a message may show it: escaped like quoteText but
// without the quotes (no control character reaches a terminal), and cut to
// `limit` characters with "…".
std::string shownText(std::string_view text, size_t limit = kShownNameLimit);

// Whether a Unicode code point is printable: a letter, mark, number,
// punctuation, symbol or the ASCII space.
bool isPrintableCodePoint(char32_t codePoint);

}  // namespace launcher
