#pragma once

// A packed file's download kept between tries and runs, continued with ranges, retried.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/file_system.h"
#include "core/http.h"
#include "core/logger.h"
#include "core/rate_limit.h"

namespace launcher {

// A file to download and what it must be.
struct DownloadTarget {
  std::string url;
  int64_t size = 0;    // the whole file's bytes; 0 when unknown
  std::string sha256;  // hexadecimal, either case; "" when unknown
  // Where the bytes gather. Beside it, "<partial>.source" records what they
  // are (the URL, size and hash asked for, and the server's ETag or
  // Last-Modified), so that a later run can prove a partial is this file's.
  std::filesystem::path partial;
};

// How a transfer that failed on the way is tried again.
struct RetryPolicy {
  // The pause before each retry in a row that brought no new byte; a retry
  // after new bytes waits the first. Past the last, the file fails.
  std::vector<std::chrono::milliseconds> pauses{std::chrono::seconds(1), std::chrono::seconds(3),
                                                std::chrono::seconds(9)};
  // A server's Retry-After is honoured up to this long.
  std::chrono::milliseconds longestServerPause = std::chrono::seconds(60);
};

struct DownloadContext {
  std::stop_token stop;
  RateLimit* rateLimit = nullptr;
  RetryPolicy retry;
  // The partial's growth: bytes gained, or (negative) thrown away.
  std::function<void(int64_t)> onProgress;
  Logger* logger = nullptr;
  // Where the partial and its record are written.
  FileSystem* fileSystem = &realFileSystem();
  // Each try is a stall once it averages under stallFloor for this long; so is
  // the whole download once its tries together have done so three times in
  // a row (a crawl whose every try brings a few bytes must end too).
  std::chrono::seconds stallTime{60};
  // 1 KiB/s, or less where the player's own limit allows each of the
  // transfers under way less than that: the rule must never fire on it.
  int64_t stallFloor = kStallBytesPerSecond;
};

// The stall floor of each of `transfers` downloads sharing `limit` bytes a
// second (0: none): half what the limit allows each, when that is under
// kStallBytesPerSecond, and never under 1 byte a second.
int64_t stallFloorUnderLimit(int64_t limit, int64_t transfers);

// Brings the partial to the whole file and checks it (size and SHA-256,
// when known). A partial an earlier try or run left is continued with a
// range request when its record shows it is this file's and the server
// still has the same file (If-Range); otherwise it starts over. A cut line,
// a stall, a 5xx or a 429 is retried (see RetryPolicy); a range answer that
// does not fit starts the file over once, and a whole file that fails its
// checks is downloaded whole once more, before failing; a crawl across
// tries fails as a stall (see DownloadContext::stallTime).
// Success leaves the partial holding the file and no record. A failure the
// next try may continue (a cut line, a stop) keeps the partial and its
// record; any other removes both.
Result<void> downloadResumable(const DownloadTarget& target, const DownloadContext& context);

// The bytes of the target's partial that a download would continue from:
// 0 when there is none, or when its record does not show it is this file's.
int64_t resumableBytes(const DownloadTarget& target);

// The record's name beside a partial.
std::filesystem::path partialRecordOf(const std::filesystem::path& partial);

// Removes a partial and its record (a link in their place is removed, never followed).
void discardPartial(FileSystem& fileSystem, const std::filesystem::path& partial);

}  // namespace launcher
