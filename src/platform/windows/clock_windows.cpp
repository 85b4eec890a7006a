// The local time for the log's lines on Windows.

#include <time.h>

#include "platform/platform.h"

namespace launcher::platform {

LocalTime toLocalTime(std::chrono::system_clock::time_point moment) {
  const time_t seconds = std::chrono::system_clock::to_time_t(moment);
  struct tm parts {};
  localtime_s(&parts, &seconds);
  // The local fields read as UTC, less the moment: the zone's offset then.
  struct tm copy = parts;
  const long offset = static_cast<long>(_mkgmtime(&copy) - seconds);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                   parts.tm_min,         parts.tm_sec,     offset};
}

}  // namespace launcher::platform
