#pragma once

// textf and errorf: messages written with the verbs they are shown with.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/path_text.h"

namespace launcher {

// One value for a message template. Messages are written in the code exactly
// as the player or the log sees them, with the verbs
//   %s text   %d decimal integer   %v default form (an error's text, true or false)
//   %q quoted text (see quoteText; cut at kShownNameLimit)   %w wrapped error   %x hexadecimal   %.Nf fixed point
//   %% a percent sign
class FormatArg {
 public:
  FormatArg(const char* text) : value_(std::string(text)) {}
  FormatArg(std::string_view text) : value_(std::string(text)) {}
  FormatArg(const std::string& text) : value_(text) {}
  FormatArg(const std::filesystem::path& path) : value_(pathText(path)) {}
  FormatArg(bool flag) : value_(flag) {}
  FormatArg(double number) : value_(number) {}
  FormatArg(const Error& error) : value_(error) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T number)
      : value_(static_cast<int64_t>(number)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FormatArg(T number) : value_(static_cast<uint64_t>(number)) {}

  using Value = std::variant<std::string, int64_t, uint64_t, double, bool, Error>;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

// Formats the template; a verb that does not fit its value prints "%!<verb>(<value>)",
// a missing value "%!<verb>(MISSING)".
std::string formatText(std::string_view pattern, std::initializer_list<FormatArg> args);

// Formats the template into an error; the value of the first %w stays
// attached as the new error's cause.
Error makeError(std::string_view pattern, std::initializer_list<FormatArg> args);

// The messages' one formatter: text here, errors with errorf. (Not called
// sprintf, which it would hide.)
template <class... Args>
std::string textf(std::string_view pattern, const Args&... args) {
  return formatText(pattern, {FormatArg(args)...});
}

template <class... Args>
Error errorf(std::string_view pattern, const Args&... args) {
  return makeError(pattern, {FormatArg(args)...});
}

// A size as a person reads it, in the player's language: binary units, one
// decimal after a comma ("512 B", "1,4 GB").
std::string readableBytes(uint64_t bytes);

}  // namespace launcher
