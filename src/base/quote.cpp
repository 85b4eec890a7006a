// Text quoted as %q writes it: double quotes, backslash escapes for quotes and controls.

#include "base/quote.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace launcher {
namespace {

// Both ends belong to the range, so a single code point has first equal to last.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Separators other than the ASCII space, format characters, private use
// areas, surrogates and noncharacters: the assigned code points that are not
// graphic. Unassigned code points count as printable; no table of the
// Unicode database is carried for them.
constexpr std::array kNonPrintable{
    CodePointRange{0x00A0, 0x00A0},   CodePointRange{0x00AD, 0x00AD},   CodePointRange{0x0600, 0x0605},
    CodePointRange{0x061C, 0x061C},   CodePointRange{0x06DD, 0x06DD},   CodePointRange{0x070F, 0x070F},
    CodePointRange{0x0890, 0x0891},   CodePointRange{0x08E2, 0x08E2},   CodePointRange{0x1680, 0x1680},
    CodePointRange{0x180E, 0x180E},   CodePointRange{0x2000, 0x200F},   CodePointRange{0x2028, 0x202F},
    CodePointRange{0x205F, 0x2064},   CodePointRange{0x2066, 0x206F},   CodePointRange{0x3000, 0x3000},
    CodePointRange{0xD800, 0xF8FF},   CodePointRange{0xFDD0, 0xFDEF},   CodePointRange{0xFEFF, 0xFEFF},
    CodePointRange{0xFFF9, 0xFFFB},   CodePointRange{0x110BD, 0x110BD}, CodePointRange{0x110CD, 0x110CD},
    CodePointRange{0x13430, 0x1343F}, CodePointRange{0x1BCA0, 0x1BCA3}, CodePointRange{0x1D173, 0x1D17A},
    CodePointRange{0xE0001, 0xE0001}, CodePointRange{0xE0020, 0xE007F}, CodePointRange{0xF0000, 0x10FFFF},
};

// Decodes one UTF-8 sequence at the start of text. Returns its length, or 0
// when the bytes there are not valid UTF-8 (overlong forms and surrogates
// included).
size_t decodeUtf8(std::string_view text, char32_t& codePoint) {
  // The first byte is read without a size check, so text must not be empty. The unsigned cast
  // keeps bytes from 0x80 up from turning negative where char is signed.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // The lead byte gives the length and the top bits; minimum is the smallest code point that
    // needs this length. It exposes overlong forms: C0 AF decodes to 0x2F, below 0x80, and is
    // refused at the end.
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A later refusal
    // can leave a partial value in codePoint, so it counts only when the returned length is not 0.
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

void appendEscaped(std::string& out, char32_t codePoint) {
  switch (codePoint) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (codePoint < 0x20 || codePoint == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(codePoint));
  } else if (codePoint < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(codePoint));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(codePoint));
  }
}

}  // namespace

bool isPrintableCodePoint(char32_t codePoint) {
  if (codePoint < 0x80) {
    return codePoint >= 0x20 && codePoint < 0x7F;
  }
  // The first test covers the controls 0x80 to 0x9F. The mask finds the last two code points of
  // each plane, such as 0x1FFFE and 0x1FFFF, which are noncharacters.
  if (codePoint < 0xA0 || (codePoint & 0xFFFE) == 0xFFFE) {
    return false;
  }
  for (const CodePointRange& range : kNonPrintable) {
    if (codePoint >= range.first && codePoint <= range.last) {
      return false;
    }
  }
  return true;
}

namespace {

// Appends the escaped form of at most `limit` characters of the text, then
// "…" when some were left out.
void appendEscapedText(std::string& out, std::string_view text, size_t limit) {
  for (size_t characters = 0; !text.empty(); ++characters) {
    // Checked only while text remains, so a text of exactly `limit` characters gets no ellipsis:
    // with limit 3, "abc" stays whole and "abcd" becomes "abc…". The limit counts characters read,
    // not the longer escapes written.
    if (characters == limit) {
      out += "\u2026";
      return;
    }
    char32_t codePoint = 0;
    const size_t length = decodeUtf8(text, codePoint);
    if (length == 0) {
      // Only one byte is skipped, and it counts as one character, so decoding can pick up at the
      // next byte: 41 FF 42 gives A\xffB.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (codePoint == '"' || codePoint == '\\') {
      out += '\\';
      out += static_cast<char>(codePoint);
    } else if (isPrintableCodePoint(codePoint)) {
      out.append(text.substr(0, length));
    } else {
      appendEscaped(out, codePoint);
    }
    text.remove_prefix(length);
  }
}

}  // namespace

// npos is a limit no text reaches, so nothing is cut.
std::string quoteText(std::string_view text) { return quoteShortened(text, std::string_view::npos); }

std::string quoteShortened(std::string_view text, size_t limit) {
  std::string out;
  // A first guess with room for the quotes; escapes can make the string grow beyond it.
  out.reserve(std::min(text.size(), limit) + 2);
  out += '"';
  appendEscapedText(out, text, limit);
  out += '"';
  return out;
}

std::string shownText(std::string_view text, size_t limit) {
  std::string out;
  appendEscapedText(out, text, limit);
  return out;
}

}  // namespace launcher
