// The page's arguments read from JSON, each checked against the type its method takes.

#include "app/json_args.h"

#include <limits>

#include "base/text_format.h"

namespace launcher {
namespace {

// Turns one JSON value into the C++ type a bound method's parameter has, or into an error carrying
// the argument's position. MethodRegistry's invoke selects an argumentAs overload by passing a
// null pointer of the wanted type, so that last parameter is unnamed and must not be read. Each
// overload tests the JSON kind before extracting, and the one for Bytes also runs decodeBase64 and
// wraps its error with the position.
Error wrongType(size_t position, std::string_view expected, const Json& value) {
  return errorf("argument %d must be %s, not %s", position, expected, value.type_name());
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<bool> argumentAs(const Json& value, size_t position, bool*) {
  if (!value.is_boolean()) {
    return fail(wrongType(position, "a boolean", value));
  }
  return value.get<bool>();
}

Result<int64_t> argumentAs(const Json& value, size_t position, int64_t*) {
  // is_number_integer is also true for unsigned values, so those go to the next branch, where
  // 9223372036854775808 is refused instead of turning negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<int64_t>();
  }
  if (value.is_number_unsigned() && value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  return fail(wrongType(position, "an integer that fits 64 bits", value));
}

Result<double> argumentAs(const Json& value, size_t position, double*) {
  if (!value.is_number()) {
    return fail(wrongType(position, "a number", value));
  }
  return value.get<double>();
}

Result<std::string> argumentAs(const Json& value, size_t position, std::string*) {
  if (!value.is_string()) {
    return fail(wrongType(position, "a string", value));
  }
  return value.get<std::string>();
}

Result<Bytes> argumentAs(const Json& value, size_t position, Bytes*) {
  if (!value.is_string()) {
    return fail(wrongType(position, "base64 text", value));
  }
  auto decoded = decodeBase64(value.get_ref<const std::string&>());
  if (!decoded) {
    return fail(errorf("argument %d must be base64 text: %s", position, decoded.error().text()));
  }
  return Bytes{std::move(*decoded)};
}

Result<std::vector<char>> decodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
  }
  // One leftover character carries 6 bits, too few for a byte; two or three leftovers give one or
  // two bytes.
  if (text.size() % 4 == 1) {
    return fail(Error("truncated base64"));
  }
  std::vector<char> bytes;
  bytes.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int bitCount = 0;
  for (char c : text) {
    const int value = base64Value(c);
    if (value < 0) {
      return fail(errorf("invalid base64 character %q", std::string(1, c)));
    }
    // For "TQ", 19 and 16 make 1232 in 12 bits; shifting right by 4 yields 77, 'M', and the last 4
    // bits are dropped.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace launcher
