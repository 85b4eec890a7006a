#pragma once

#include <string>
#include <string_view>

namespace launcher {

// The text in double quotes with backslash, double quote and control
// characters escaped, the form "%q" prints: \a \b \f \n \r \t \v for their
// controls, \xNN for other control bytes and for bytes that are not valid
// UTF-8, \uNNNN or \UNNNNNNNN for non-printable characters, and printable
// non-ASCII characters as they are.
std::string quoteText(std::string_view text);

// Whether a Unicode code point is printable: a letter, mark, number,
// punctuation, symbol or the ASCII space.
bool isPrintableCodePoint(char32_t codePoint);

}  // namespace launcher
