// A strict JSON reader feeding events: one value, no byte-order mark, exact numbers.

#include "core/json_reader.h"

#include <charconv>
#include <vector>

namespace launcher {
namespace {

using Outcome = JsonReadResult::Outcome;

// How much text lies between two reports of the reader's progress.
constexpr size_t kProgressStep = 1 << 20;

// The reader's position and nesting; one instance per document.
class Reader {
 public:
  Reader(std::string_view text, JsonEvents& events) : text_(text), events_(events) {}

  // Drives the reading: the first value is read before the loop, then each round either closes the
  // innermost container or reads one more member of it. For [1,2] the rounds take 1, then the
  // comma and 2, then the bracket. Helpers return false once result_ holds the reason to end;
  // result_ starts as kComplete, so reaching the end without touching it means success.
  JsonReadResult run() {
    skipSpace();
    if (!readValue()) return result_;
    // Each round ends one value inside the innermost open container. The
    // nesting lives in stack_, never on the call stack.
    while (!stack_.empty()) {
      reportProgress();
      skipSpace();
      if (pos_ >= text_.size()) return syntaxError(), result_;
      const bool inObject = stack_.back() == '{';
      // The closing bracket is looked for only before a comma is taken. After a comma the round
      // needs a key or a value, so [1,] is a syntax error at the bracket.
      if (text_[pos_] == (inObject ? '}' : ']')) {
        ++pos_;
        stack_.pop_back();
        // The container that is innermost again now has a member. Left set by an inner empty list,
        // the flag would let [[] 1] pass without its comma.
        justOpened_ = false;
        if (!deliver(inObject ? events_.endObject() : events_.endArray())) return result_;
        continue;
      }
      if (!justOpened_) {
        if (text_[pos_] != ',') return syntaxError(), result_;
        ++pos_;
        skipSpace();
      }
      // Cleared before readValue, which sets it again when the member is itself a container.
      justOpened_ = false;
      if ((inObject && !readKey()) || !readValue()) return result_;
    }
    skipSpace();
    // By now the handler has seen the whole first value, so its events alone don't prove the
    // document well formed: "1 2" reports 1 and then fails at offset 2.
    if (pos_ != text_.size()) syntaxError();
    return result_;
  }

 private:
  // Leaves pos_ at the first byte of the value. The key is reported only once its colon is found,
  // so {"a"} fails without a key event.
  bool readKey() {
    std::string name;
    if (!readString(name)) return false;
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != ':') return syntaxError();
    ++pos_;
    skipSpace();
    return deliver(events_.key(std::move(name)));
  }

  // A scalar is read whole; a container is only opened.
  bool readValue() {
    if (pos_ >= text_.size()) return syntaxError();
    switch (text_[pos_]) {
      case '{':
      case '[': {
        const char opening = text_[pos_++];
        stack_.push_back(opening);
        justOpened_ = true;
        return deliver(opening == '{' ? events_.startObject() : events_.startArray());
      }
      case '"': {
        std::string value;
        return readString(value) && deliver(events_.string(std::move(value)));
      }
      case 't': return readLiteral("true") && deliver(events_.boolean(true));
      case 'f': return readLiteral("false") && deliver(events_.boolean(false));
      case 'n': return readLiteral("null") && deliver(events_.null());
      // Takes every other byte too, and refuses it there unless it is a minus sign or a digit.
      default: return readNumber();
    }
  }

  bool readLiteral(std::string_view literal) {
    // Near the end substr gives a shorter piece, which compares unequal. What follows the literal
    // is left to run, which refuses "truex" at the x.
    if (text_.substr(pos_, literal.size()) != literal) return syntaxError();
    pos_ += literal.size();
    return true;
  }

  // Checks the grammar first and converts afterwards, so from_chars is given a range already known
  // to be one whole JSON number.
  bool readNumber() {
    const size_t start = pos_;
    const auto digitsFrom = [this](size_t at) {
      size_t end = at;
      while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
      return end;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    const size_t integerEnd = digitsFrom(pos_);
    if (integerEnd == pos_) return syntaxError();
    // The offset is that of the digit after the zero: "-012" fails at 2. A lone 0 and -0 pass,
    // both read as the integer 0.
    if (text_[pos_] == '0' && integerEnd > pos_ + 1) return syntaxError(pos_ + 1);  // a leading zero
    pos_ = integerEnd;
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      const size_t fractionEnd = digitsFrom(pos_ + 1);
      if (fractionEnd == pos_ + 1) return syntaxError(pos_ + 1);
      pos_ = fractionEnd;
      integral = false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      // A sign still needs a digit behind it, so "1e+" fails at offset 3.
      size_t at = pos_ + 1;
      if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
      const size_t exponentEnd = digitsFrom(at);
      if (exponentEnd == at) return syntaxError(at);
      pos_ = exponentEnd;
      integral = false;
    }
    // The spelling decides, not the value: 1.0 and 1e3 are reported here although both are whole.
    if (!integral) return deliver(events_.otherNumber("um numero com fracao ou expoente"));
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    // 9223372036854775807 converts; one more is out of range and becomes otherNumber, never a
    // wrapped or clamped value.
    if (error != std::errc() || end != text_.data() + pos_) {
      return deliver(events_.otherNumber("um numero fora do intervalo de 64 bits"));
    }
    return deliver(events_.integer(value));
  }

  // Shifts in four digits, highest first: 00E9 gives 0, 0, 0xE, 0xE9. pos_ has already passed the
  // digit being judged, hence the pos_ - 1 in the error.
  bool readHex4(uint32_t& value) {
    if (pos_ + 4 > text_.size()) return syntaxError();
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= uint32_t(c - 'A' + 10);
      else
        return syntaxError(pos_ - 1);
    }
    return true;
  }

  // Expects a code point up to 0x10FFFF that is no surrogate, as readEscape ensures. 0xE9 takes
  // the two-byte form: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
  static void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
      out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
      out += static_cast<char>(0xC0 | (codePoint >> 6));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
      out += static_cast<char>(0xE0 | (codePoint >> 12));
      out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (codePoint >> 18));
      out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
  }

  bool readEscape(std::string& out) {
    if (pos_ >= text_.size()) return syntaxError();
    const char c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return syntaxError(pos_ - 1);
    }
    uint32_t unit = 0;
    if (!readHex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return syntaxError(pos_ - 1);  // a low surrogate alone
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      uint32_t low = 0;
      // The comma operator steps over the backslash and the u before readHex4 reads the second
      // half; without that pair, pos_ stays where it was.
      if (text_.substr(pos_, 2) != "\\u" || (pos_ += 2, !readHex4(low))) return syntaxError();
      if (low < 0xDC00 || low > 0xDFFF) return syntaxError(pos_ - 1);
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, unit);
    return true;
  }

  // Length of the valid UTF-8 sequence at pos_ (non-ASCII lead byte), or 0.
  size_t utf8Length() const {
    const auto byte = [this](size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    // Leads 0xC0 and 0xC1 could only spell ASCII in two bytes, and those above 0xF4 lie past
    // U+10FFFF. The narrower second-byte bounds refuse overlong forms after 0xE0 and 0xF0, and
    // code points past the limit after 0xF4.
    if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead == 0xE0)
      length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC)
      length = 3;
    else if (lead == 0xED)
      length = 3, high = 0x9F;  // no surrogates
    else if (lead >= 0xEE && lead <= 0xEF)
      length = 3;
    else if (lead == 0xF0)
      length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3)
      length = 4;
    else if (lead == 0xF4)
      length = 4, high = 0x8F;
    else
      return 0;
    // Must come before byte(1) and the loop, which would otherwise read past the end of a
    // truncated sequence.
    if (pos_ + length > text_.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
      if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
  }

  // Appends to `out`, one plain run at a time, then handles the byte that ended the run: the
  // closing quote, an escape, a forbidden control character or a UTF-8 sequence. On failure `out`
  // may hold part of the text, but the callers then send no event.
  bool readString(std::string& out) {
    if (pos_ >= text_.size() || text_[pos_] != '"') return syntaxError();
    ++pos_;
    while (true) {
      // Plain ASCII runs are copied in one go.
      size_t run = pos_;
      while (run < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= text_.size()) return syntaxError();
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!readEscape(out)) return false;
      } else if (c < 0x20) {
        return syntaxError();
      } else {
        const size_t length = utf8Length();
        if (length == 0) return syntaxError();
        out.append(text_.data() + pos_, length);
        pos_ += length;
      }
    }
  }

  void skipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Between two members no earlier byte is looked at again.
  void reportProgress() {
    if (pos_ < nextReport_) return;
    events_.readUpTo(pos_);
    // Counted from pos_, not from the last mark, so one 5 MiB string brings a single report. A
    // document under 1 MiB brings none.
    nextReport_ = pos_ + kProgressStep;
  }

  // Passes the handler's answer on, so callers can chain it with &&. A refusal leaves errorOffset
  // at 0.
  bool deliver(bool accepted) {
    if (!accepted) result_.outcome = Outcome::kStopped;
    return accepted;
  }

  bool syntaxError() { return syntaxError(pos_); }
  bool syntaxError(size_t offset) {
    result_ = {Outcome::kSyntaxError, offset};
    return false;
  }

  std::string_view text_;
  JsonEvents& events_;
  size_t pos_ = 0;
  size_t nextReport_ = kProgressStep;
  // The opening bracket of each open container, innermost last.
  std::vector<char> stack_;
  bool justOpened_ = false;  // the innermost container has no member yet
  JsonReadResult result_;
};

}  // namespace

JsonReadResult readJson(std::string_view text, JsonEvents& events) { return Reader(text, events).run(); }

}  // namespace launcher
