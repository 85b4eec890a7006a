// UTC times as YYYY-MM-DDTHH:MM:SSZ, read strictly and written back.

#include "core/utc_time.h"

#include <chrono>
#include <cstdio>

#include "base/text.h"

namespace launcher {
namespace {

std::optional<int> fieldAt(std::string_view text, size_t offset, size_t digits) {
  auto value = parseDecimal(text.substr(offset, digits));
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

std::optional<int64_t> parseUtcTime(std::string_view text) {
  using namespace std::chrono;
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return std::nullopt;
  }
  const auto year = fieldAt(text, 0, 4), month = fieldAt(text, 5, 2), day = fieldAt(text, 8, 2);
  const auto hour = fieldAt(text, 11, 2), minute = fieldAt(text, 14, 2), second = fieldAt(text, 17, 2);
  // A leap second written as 60 is refused too.
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // Catches what the field checks let through, such as month 13 or February 30.
  if (!date.ok()) return std::nullopt;
  const int64_t days = sys_days(date).time_since_epoch().count();
  // 1970-01-02T00:00:01Z is day 1, giving 86400 + 1 = 86401.
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::string utcTimeText(int64_t seconds) {
  using namespace std::chrono;
  // Division rounds towards zero, so negative times are shifted to round down: -1 gives day -1 and
  // rest 86399, which is 1969-12-31T23:59:59Z.
  const sys_days days{std::chrono::days{seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400}};
  const int64_t rest = seconds - days.time_since_epoch().count() * 86400;
  const year_month_day date{days};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

int64_t utcNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace launcher
