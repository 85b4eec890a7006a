// The message formatter's verbs: %s %d %v %q %w and %x.

#include "base/text_format.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "base/quote.h"

namespace launcher {
namespace {

// Expands printf-like patterns over typed arguments. format() walks the pattern and hands each
// verb with its argument to formatOne, which falls back to badVerb when the two don't fit, so a
// mistake shows up in the message instead of failing. formatText keeps only the text, while
// makeError also makes the first %w error the cause of the new one. Overloaded joins several
// lambdas into one visitor, letting std::visit pick by the argument's type.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// An error gives its plain text here, without the details meant for the log.
std::string defaultForm(const FormatArg::Value& value) {
  return std::visit(Overloaded{
                        [](const std::string& text) { return text; },
                        [](int64_t number) { return std::to_string(number); },
                        [](uint64_t number) { return std::to_string(number); },
                        [](double number) { return fmt::format("{}", number); },
                        [](bool flag) { return std::string(flag ? "true" : "false"); },
                        [](const Error& error) { return error.text(); },
                    },
                    value);
}

// Shows the mismatch in place: %d given the text "abc" becomes "%!d(abc)".
std::string badVerb(char verb, const FormatArg::Value& value) {
  return fmt::format("%!{}({})", verb, defaultForm(value));
}

std::string hexForm(char verb, const FormatArg::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    std::string out;
    for (unsigned char byte : *text) {
      out += fmt::format("{:02x}", byte);
    }
    return out;
  }
  if (const auto* number = std::get_if<int64_t>(&value)) {
    // The sign is written by hand and the magnitude negated as unsigned, because negating the
    // smallest int64_t would overflow. -255 gives "-ff".
    return *number < 0 ? fmt::format("-{:x}", -static_cast<uint64_t>(*number)) : fmt::format("{:x}", *number);
  }
  if (const auto* number = std::get_if<uint64_t>(&value)) {
    return fmt::format("{:x}", *number);
  }
  return badVerb(verb, value);
}

std::string formatOne(char verb, std::optional<int> precision, const FormatArg::Value& value) {
  switch (verb) {
    case 'v': return defaultForm(value);
    case 's':
      return std::holds_alternative<std::string>(value) || std::holds_alternative<Error>(value) ? defaultForm(value)
                                                                                                : badVerb(verb, value);
    case 'w': return std::holds_alternative<Error>(value) ? defaultForm(value) : badVerb(verb, value);
    case 'q':
      // Quoted texts are cut to kShownNameLimit characters, so a long name from outside can't
      // flood a message.
      return std::holds_alternative<std::string>(value) ? quoteShortened(std::get<std::string>(value), kShownNameLimit)
                                                        : badVerb(verb, value);
    case 'd':
      return std::holds_alternative<int64_t>(value) || std::holds_alternative<uint64_t>(value) ? defaultForm(value)
                                                                                               : badVerb(verb, value);
    case 'x': return hexForm(verb, value);
    case 'f':
      if (const auto* number = std::get_if<double>(&value)) {
        // The only verb that uses the precision; without one it prints six decimals.
        return fmt::format("{:.{}f}", *number, precision.value_or(6));
      }
      return badVerb(verb, value);
    default: return badVerb(verb, value);
  }
}

struct Formatted {
  std::string text;
  std::optional<Error> wrapped;
};

Formatted format(std::string_view pattern, std::initializer_list<FormatArg> args) {
  Formatted result;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A '%' at the very end has no verb and is copied as it stands.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      result.text += pattern[i];
      continue;
    }
    ++i;
    std::optional<int> precision;
    if (pattern[i] == '.') {
      int digits = 0;
      while (i + 1 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9') {
        // For "%.2f" this leaves i on the '2', and the increment below moves it to the verb. "%.f"
        // has no digits and means precision 0.
        digits = digits * 10 + (pattern[++i] - '0');
      }
      precision = digits;
      // A pattern that ends inside the precision has no verb to print: "50%.2" gives "50".
      if (++i == pattern.size()) {
        break;
      }
    }
    const char verb = pattern[i];
    if (verb == '%') {
      result.text += '%';
      continue;
    }
    // Too few arguments are marked in the text: "%s %s" with only "a" gives "a %!s(MISSING)".
    // Surplus arguments are ignored.
    if (next == args.end()) {
      result.text += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    const FormatArg::Value& value = (next++)->value();
    // Only the first %w error becomes the cause; later ones still appear in the text.
    if (verb == 'w' && !result.wrapped && std::holds_alternative<Error>(value)) {
      result.wrapped = std::get<Error>(value);
    }
    result.text += formatOne(verb, precision, value);
  }
  return result;
}

}  // namespace

std::string formatText(std::string_view pattern, std::initializer_list<FormatArg> args) {
  return format(pattern, args).text;
}

Error makeError(std::string_view pattern, std::initializer_list<FormatArg> args) {
  Formatted formatted = format(pattern, args);
  if (formatted.wrapped) {
    return Error(std::move(formatted.text), std::move(*formatted.wrapped));
  }
  return Error(std::move(formatted.text));
}

std::string readableBytes(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double scaled = static_cast<double>(bytes);
  size_t unit = 0;
  // Stops at the last unit, so larger sizes stay in TB: 1536 bytes give "1.5 KB", and 2048 TB
  // remain "2048.0 TB".
  while (scaled >= 1024 && unit + 1 < std::size(kUnits)) {
    scaled /= 1024;
    ++unit;
  }
  return formatText("%.1f", {scaled}) + " " + kUnits[unit];
}

}  // namespace launcher
