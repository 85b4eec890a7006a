#pragma once

// UTC times for the release statement and its record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// Seconds since 1970-01-01 00:00:00 UTC of "YYYY-MM-DDTHH:MM:SSZ" (the one
// form releases are dated in), or nothing for any other text or a date that
// does not exist.
std::optional<int64_t> parseUtcTime(std::string_view text);

// The same form of a time in seconds since 1970.
std::string utcTimeText(int64_t seconds);

// The system clock now, in seconds since 1970.
int64_t utcNow();

}  // namespace launcher
