// The log: levelled lines in the launcher's format, to the file and the echo, capped per run.

#include "core/logger.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/text_format.h"

namespace launcher {
namespace {

// Builds log lines of key=value pairs and writes them to a file and an echo stream. Logger::write
// shortens a long message and stamps the line, then takes the lock and calls writeLine, which
// counts the file's bytes and closes the file when the next line would pass the cap. An open file
// is the one sign that file output is on: closeFile and the cap both end it by closing, and later
// lines reach the echo alone.
bool isBareCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_' || c == '@' || c == '^' || c == '+';
}

}  // namespace

std::string formatRfc3339(const platform::LocalTime& time) {
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", time.year, time.month, time.day, time.hour,
                                 time.minute, time.second);
  if (time.utcOffsetSeconds == 0) {
    return text + "Z";
  }
  // The sign is taken off first, so that neither part prints negative: -12600 seconds gives 210
  // minutes and "-03:30". Leftover seconds are dropped.
  const long offsetMinutes = (time.utcOffsetSeconds < 0 ? -time.utcOffsetSeconds : time.utcOffsetSeconds) / 60;
  return text +
         fmt::format("{}{:02}:{:02}", time.utcOffsetSeconds < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
}

std::string_view levelName(LogLevel level) {
  switch (level) {
    case LogLevel::kPanic: return "panic";
    case LogLevel::kFatal: return "fatal";
    case LogLevel::kError: return "error";
    case LogLevel::kWarning: return "warning";
    case LogLevel::kInfo: return "info";
    case LogLevel::kDebug: return "debug";
    case LogLevel::kTrace: return "trace";
  }
  return "unknown";
}

// Matched exactly, case included: "DEBUG" and "warning" both fall through to info.
LogLevel thresholdFromSetting(std::string_view setting) {
  if (setting == "debug") return LogLevel::kDebug;
  if (setting == "warn") return LogLevel::kWarning;
  if (setting == "error") return LogLevel::kError;
  return LogLevel::kInfo;
}

// One character outside the bare set quotes the whole value. An empty value has none, so it comes
// back empty and unquoted.
std::string logValue(std::string_view value) {
  for (char c : value) {
    if (!isBareCharacter(c)) {
      return quoteText(value);
    }
  }
  return std::string(value);
}

std::string formatLogLine(const platform::LocalTime& time, LogLevel level, std::string_view message) {
  std::string line = "time=" + logValue(formatRfc3339(time)) + " level=" + logValue(levelName(level));
  if (!message.empty()) {
    line += " msg=" + logValue(message);
  }
  line += '\n';
  return line;
}

Logger::Logger(platform::File file, std::FILE* echo, LogLevel threshold)
    : threshold_(threshold), file_(std::move(file)), echo_(echo) {}

void Logger::closeFile() {
  MutexLock lock(mutex_);
  (void)file_.close();
}

void Logger::write(LogLevel level, std::string_view message) {
  std::string shortened;
  if (message.size() > kMaxMessageBytes) {
    // If a three-byte character starts at 4095, byte 4096 is a continuation byte and the cut moves
    // back to 4095; a 5000-byte message then tells of 905 more bytes.
    size_t cut = kMaxMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    shortened = textf("%s\u2026 (%d more bytes)", message.substr(0, cut), message.size() - cut);
    // `message` now views `shortened`, which is why that string is declared outside this block.
    message = shortened;
  }
  const std::string line = formatLogLine(platform::toLocalTime(std::chrono::system_clock::now()), level, message);
  // Taken after the line is built, so the lock covers the writing alone and concurrent lines may
  // land slightly out of time order.
  MutexLock lock(mutex_);
  if (auto written = writeLine(line); !written) {
    // Goes straight to stderr, since logging it would lead back into this method.
    std::fprintf(stderr, "Failed to write to log, %s\n", written.error().text().c_str());
  }
}

// Like a writer that copies to several outputs: the first failure stops the
// line there.
Result<void> Logger::writeLine(const std::string& line) {
  // A line that lands exactly on the cap is still written. The notice itself goes past the cap,
  // uncounted, and the line that triggered it still reaches the echo below.
  if (file_.isOpen() && fileBytes_ + static_cast<int64_t>(line.size()) > kMaxRunBytes) {
    const std::string notice =
        formatLogLine(platform::toLocalTime(std::chrono::system_clock::now()), LogLevel::kWarning,
                      "This run's log limit is reached: later lines are not written to this file");
    (void)file_.write(notice);
    (void)file_.close();
  }
  if (file_.isOpen()) {
    if (auto written = file_.write(line); !written) {
      return written;
    }
    fileBytes_ += static_cast<int64_t>(line.size());
  }
  if (echo_ != nullptr) {
    // Flushed line by line, and only when the whole line was taken.
    if (std::fwrite(line.data(), 1, line.size(), echo_) != line.size() || std::fflush(echo_) != 0) {
      return fail(Error("write " + std::string(echo_ == stderr ? "/dev/stderr" : "/dev/stdout") + ": " +
                        describeErrorCode(std::error_code(errno, std::generic_category()))));
    }
  }
  return {};
}

}  // namespace launcher
