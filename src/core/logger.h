#pragma once

// The one logger: levels, the line format, and its outputs.

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/text_format.h"
#include "core/sync.h"
#include "platform/platform.h"

namespace launcher {

// Most severe first; an entry is written when its level is at or above the threshold.
enum class LogLevel { kPanic, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

std::string_view levelName(LogLevel level);

// The threshold named by the `log_level` setting: exactly "debug", "info",
// "warn" or "error"; anything else means info.
LogLevel thresholdFromSetting(std::string_view setting);

// The moment as RFC 3339 to the second with its offset, Z for UTC.
std::string formatRfc3339(const platform::LocalTime& time);

// One line of the log exactly as it lands in the file:
//   time="2025-03-09T14:05:07-03:00" level=info msg="Applying update"
std::string formatLogLine(const platform::LocalTime& time, LogLevel level, std::string_view message);

// A value of a log line: bare when made only of ASCII letters, digits and
// - . / _ @ ^ +, otherwise quoted.
std::string logValue(std::string_view value);

// The process's logger. Each entry is formatted and written under one lock,
// to the log file first and then to the echo stream, so lines from
// concurrent callers never interleave. Safe to call from any thread.
class Logger {
 public:
  // `echo` is the stream every line is copied to (standard output for the
  // launcher), or nullptr for none. A closed `file` logs to the echo alone.
  Logger(platform::File file, std::FILE* echo, LogLevel threshold = LogLevel::kInfo);

  void setThreshold(LogLevel threshold) { threshold_.store(threshold); }
  LogLevel threshold() const { return threshold_.load(); }
  bool enabled(LogLevel level) const { return level <= threshold(); }

  // A message without values is written as it stands; with values it is a
  // template (see text_format.h).
  template <class... Args>
  void error(std::string_view pattern, const Args&... args) {
    log(LogLevel::kError, pattern, args...);
  }
  template <class... Args>
  void warning(std::string_view pattern, const Args&... args) {
    log(LogLevel::kWarning, pattern, args...);
  }
  template <class... Args>
  void info(std::string_view pattern, const Args&... args) {
    log(LogLevel::kInfo, pattern, args...);
  }
  template <class... Args>
  void debug(std::string_view pattern, const Args&... args) {
    log(LogLevel::kDebug, pattern, args...);
  }

  template <class... Args>
  void log(LogLevel level, std::string_view pattern, const Args&... args) {
    if (!enabled(level)) {
      return;
    }
    if constexpr (sizeof...(Args) == 0) {
      write(level, pattern);
    } else {
      write(level, textf(pattern, forLog(args)...));
    }
  }

  // A message longer than this is cut (its length told), so that one
  // server's text can't flood the log.
  static constexpr size_t kMaxMessageBytes = 4096;
  // What one run writes to the file at most; past it, one line says so and
  // the rest goes to the echo stream alone.
  static constexpr int64_t kMaxRunBytes = 5 * 1024 * 1024;

  // Closes the log file; later entries go to the echo stream alone.
  void closeFile();

 private:
  // An error is logged with its technical details, which the player's text leaves out.
  template <class T>
  static const T& forLog(const T& value) {
    return value;
  }
  static std::string forLog(const Error& error) { return error.logText(); }

  void write(LogLevel level, std::string_view message);
  Result<void> writeLine(const std::string& line) LAUNCHER_REQUIRES(mutex_);

  std::atomic<LogLevel> threshold_;
  Mutex mutex_;
  platform::File file_ LAUNCHER_GUARDED_BY(mutex_);
  int64_t fileBytes_ LAUNCHER_GUARDED_BY(mutex_) = 0;
  std::FILE* echo_;
};

}  // namespace launcher
