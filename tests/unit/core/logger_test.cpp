/*
 * Tests the log from single values up to whole runs: logValue decides on quotes, formatLogLine
 * builds a line from a time, a level and a message, and thresholdFromSetting picks the lowest
 * level that is written. Logger takes over an open file and may be given an echo stream, which
 * gets a line only after the file has taken it. The tests read the file back through its path to
 * see what arrived.
 */
#include "core/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace launcher {
namespace {

using test::readFile;
using test::TempDir;

// Opens for appending, so text put in the file beforehand stays ahead of the logger's lines.
platform::File openLog(const std::filesystem::path& path) {
  auto file = platform::File::open(path, platform::OpenMode::kAppend, 0666);
  EXPECT_TRUE(file.has_value());
  return std::move(*file);
}

// Reading has to start with a rewind: after the logger's writes the position is at the end, and C
// requires a flush or a reposition between writing and reading on one stream.
std::string readAll(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string content;
  char buffer[4096];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
    content.append(buffer, count);
  }
  return content;
}

// One server's text can't make a line, nor a run, flood the log; an error's
// technical detail reaches the log though the player never reads it.
TEST(Logger, LinesAndRunsAreBoundedAndErrorsCarryTheirDetails) {
  TempDir dir;
  const auto path = dir.path() / "launcher.log";
  Logger logger(openLog(path), nullptr);
  logger.error("refused: %v", Error("o servidor recusou a conexao").withDetail("Failed to connect to host"));
  logger.info("%s", std::string(10'000, 'w'));
  const std::string start = readFile(path);
  EXPECT_NE(start.find("msg=\"refused: o servidor recusou a conexao (Failed to connect to host)\""), std::string::npos)
      << start;
  // Only the first kMaxMessageBytes of the 10,000 are kept, followed by an ellipsis and the number
  // of bytes dropped.
  EXPECT_NE(start.find(std::string(Logger::kMaxMessageBytes, 'w') + "\u2026 (" +
                       std::to_string(10'000 - Logger::kMaxMessageBytes) + " more bytes)\""),
            std::string::npos);

  // These lines offer 6,000,000 bytes of message text, enough to run into the limit for one run.
  const std::string line(1000, 'x');
  for (int i = 0; i < 6'000; ++i) logger.info("%s", line);
  const std::string all = readFile(path);
  // The 200 bytes above the limit leave room for the closing warning. The 2000 below allow for a
  // last line that no longer fitted and was left out whole.
  EXPECT_LE(all.size(), static_cast<size_t>(Logger::kMaxRunBytes) + 200);
  EXPECT_GT(all.size(), static_cast<size_t>(Logger::kMaxRunBytes) - 2000);
  EXPECT_NE(all.rfind("level=warning msg=\"This run's log limit is reached"), std::string::npos);
}

TEST(LogLine, FieldsInOrderWithOffsetOrZ) {
  // The last field is the offset from UTC in seconds: -3 * 3600 prints as -03:00, 5 * 3600 + 30 *
  // 60 as +05:30, and 0 as Z. An empty message drops the msg field altogether.
  const platform::LocalTime saoPaulo{2025, 3, 9, 14, 5, 7, -3 * 3600};
  EXPECT_EQ(formatLogLine(saoPaulo, LogLevel::kInfo, "Applying update"),
            "time=\"2025-03-09T14:05:07-03:00\" level=info msg=\"Applying update\"\n");

  const platform::LocalTime utc{2026, 12, 1, 0, 0, 9, 0};
  EXPECT_EQ(formatLogLine(utc, LogLevel::kWarning, "x"), "time=\"2026-12-01T00:00:09Z\" level=warning msg=x\n");

  const platform::LocalTime india{2026, 1, 2, 3, 4, 5, 5 * 3600 + 30 * 60};
  EXPECT_EQ(formatLogLine(india, LogLevel::kError, ""), "time=\"2026-01-02T03:04:05+05:30\" level=error\n");
}

TEST(LogLine, ValuesQuotedOnlyWhenNeeded) {
  // One character outside the plain set puts the whole value in quotes. Valid UTF-8 such as ação
  // is quoted but otherwise unchanged, while the stray byte 0xff is written out as an escape.
  const std::pair<std::string, std::string> cases[] = {
      {"Applying", "Applying"},
      {"a-b.c/d_e@f^g+h09", "a-b.c/d_e@f^g+h09"},
      {"Applying update", "\"Applying update\""},
      {"key:value", "\"key:value\""},
      {"C:\\client", "\"C:\\\\client\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\there", "\"tab\\there\""},
      {"quote\"d", "\"quote\\\"d\""},
      {"100%", "\"100%\""},
      {"ação", "\"ação\""},
      {"bad\xff", "\"bad\\xff\""},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(logValue(value), expected);
  }
}

TEST(LogLevelSetting, ExactWordsOnly) {
  // Any other word falls back to info, even warning, although that is how the level is spelled in
  // the log lines.
  const std::pair<std::string, LogLevel> cases[] = {
      {"debug", LogLevel::kDebug}, {"info", LogLevel::kInfo},   {"warn", LogLevel::kWarning},
      {"error", LogLevel::kError}, {"DEBUG", LogLevel::kInfo},  {"warning", LogLevel::kInfo},
      {"", LogLevel::kInfo},       {" debug", LogLevel::kInfo},
  };
  for (const auto& [setting, level] : cases) {
    EXPECT_EQ(thresholdFromSetting(setting), level) << setting;
  }
}

TEST(Logger, WritesFileThenEchoAndFiltersByLevel) {
  TempDir dir;
  const auto path = dir.path() / "launcher.log";
  test::writeFile(path, "earlier line\n");
  std::FILE* echo = std::tmpfile();
  {
    // The block ends the logger before the file is read. The echo stream outlives it: the test
    // still reads that stream and closes it itself.
    Logger logger(openLog(path), echo, LogLevel::kWarning);
    logger.info("not written");
    logger.warning("Parallel downloads set to %d", 4);
    logger.error("100% literal");
  }
  const std::string content = readFile(path);
  EXPECT_TRUE(content.starts_with("earlier line\n")) << "the log is appended to, never truncated";
  EXPECT_EQ(content.find("not written"), std::string::npos);
  EXPECT_NE(content.find("level=warning msg=\"Parallel downloads set to 4\"\n"), std::string::npos);
  EXPECT_NE(content.find("level=error msg=\"100% literal\"\n"), std::string::npos);
  // The echo must equal the logger's part of the file byte for byte, time stamps included.
  EXPECT_EQ(readAll(echo), content.substr(std::string("earlier line\n").size()));
  std::fclose(echo);
}

TEST(Logger, FailedWriteIsReportedOnStandardError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no device that is always full";
#endif
  // This device opens normally and refuses each write for lack of space, so the failure arises in
  // logger.info and not in the open.
  auto full = platform::File::open("/dev/full", platform::OpenMode::kAppend, 0666);
  ASSERT_TRUE(full.has_value());
  std::FILE* echo = std::tmpfile();
  Logger logger(std::move(*full), echo);
  testing::internal::CaptureStderr();
  logger.info("lost");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Failed to write to log, write /dev/full: no space left on device\n");
  EXPECT_EQ(readAll(echo), "") << "a line that fails on the file goes nowhere else";
  std::fclose(echo);
}

TEST(Logger, ConcurrentLinesNeverInterleave) {
  TempDir dir;
  const auto path = dir.path() / "launcher.log";
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  {
    Logger logger(openLog(path), nullptr);
    // A jthread joins when destroyed, and the vector is declared after the logger, so the threads
    // have ended before the logger they refer to goes away.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < kLines; ++i) {
          logger.info("thread %d line %d with some padding to make the line longer than a few bytes", t, i);
        }
      });
    }
  }
  std::istringstream lines(readFile(path));
  // A line mixed from two threads would fail the full match, and a lost one would show in the
  // count of 8 * 200 = 1,600.
  const std::regex shape(
      R"(time="[^"]+" level=info msg="thread \d+ line \d+ with some padding to make the line longer than a few bytes")");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace launcher
