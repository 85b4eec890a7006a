// A packed file's download that survives a bad line: kept between tries
// and runs, continued with range requests only when provably the same file.

#include "core/resumable_download.h"
#include "core/file_system.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "base/path_text.h"
#include "base/text.h"
#include "base/text_format.h"
#include "core/http.h"
#include "core/own_files.h"
#include "core/sha256.h"
#include "platform/platform.h"

namespace launcher {
namespace {

constexpr size_t kRecordLimit = 4096;
// Stall times in a row under the stall rate, across tries, that end a download.
constexpr int kSlowSpellsToFail = 3;

// What a partial's bytes are, as its record beside it says.
struct PartialRecord {
  std::string url;
  int64_t size = 0;
  std::string sha256;
  std::string validator;  // the strong ETag or Last-Modified date the bytes came with
};

}  // namespace

std::filesystem::path partialRecordOf(const std::filesystem::path& partial) { return withSuffix(partial, ".source"); }

namespace {

bool isPlainFile(const std::filesystem::path& path) {
  std::error_code code;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, code));
}

std::string renderRecord(const PartialRecord& record) {
  return "url=" + record.url + "\nsize=" + std::to_string(record.size) + "\nsha256=" + record.sha256 +
         "\nvalidator=" + record.validator + "\n";
}

std::optional<PartialRecord> parseRecord(std::string_view text) {
  PartialRecord record;
  bool hasUrl = false;
  bool hasSize = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // a record cut short is no record
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, equals);
    const std::string value(line.substr(equals + 1));
    if (key == "url") {
      record.url = value;
      hasUrl = true;
    } else if (key == "size") {
      auto size = parseDecimal(value);
      if (!size) return std::nullopt;
      record.size = *size;
      hasSize = true;
    } else if (key == "sha256") {
      record.sha256 = value;
    } else if (key == "validator") {
      record.validator = value;
    }
  }
  if (!hasUrl || !hasSize) return std::nullopt;
  return record;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  if (!isPlainFile(path)) return std::nullopt;
  auto file = platform::File::open(path, platform::OpenMode::kRead, 0);
  if (!file) return std::nullopt;
  std::string text;
  std::array<char, 1024> buffer;
  while (true) {
    auto count = file->read(buffer);
    if (!count) return std::nullopt;
    if (*count == 0) return text;
    text.append(buffer.data(), *count);
    if (text.size() > kRecordLimit) return std::nullopt;
  }
}

// Replaced whole, so that a launcher killed while writing it leaves the old record or the new one.
Result<void> writeRecord(FileSystem& fileSystem, const std::filesystem::path& path, const PartialRecord& record) {
  const std::filesystem::path fresh = withSuffix(path, own::kFreshSuffix);
  auto written = fileSystem.writeFile(fresh, renderRecord(record), kFileMode);
  if (written) written = fileSystem.rename(fresh, path);
  // A write cut short by a full disk leaves its part behind as surely as a failed rename.
  if (!written) (void)fileSystem.remove(fresh);
  return written;
}

struct HeldPartial {
  int64_t held = 0;
  std::string validator;
};

// The partial's size and validator when its record shows it is the target's.
std::optional<HeldPartial> recordOfPartial(const DownloadTarget& target) {
  const auto record = parseRecord(readSmallFile(partialRecordOf(target.partial)).value_or(""));
  if (!record || record->url != target.url || record->size != target.size ||
      !equalIgnoringCase(record->sha256, target.sha256) || (record->validator.empty() && target.sha256.empty()) ||
      !isPlainFile(target.partial)) {
    return std::nullopt;
  }
  std::error_code code;
  const auto size = static_cast<int64_t>(std::filesystem::file_size(target.partial, code));
  if (code || (target.size > 0 && size > target.size)) return std::nullopt;
  return HeldPartial{size, record->validator};
}

// What If-Range may name: a strong ETag, else the Last-Modified date.
std::string validatorOf(const HttpHead& head) {
  if (!head.etag.empty() && !head.etag.starts_with("W/")) return head.etag;
  return head.lastModified;
}

struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = 0;
};

// "bytes 100-199/200"; a range the server can't size ("/*") or that makes no sense is none.
std::optional<ContentRange> parseContentRange(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = parseDecimal(text.substr(0, dash));
  auto last = parseDecimal(text.substr(dash + 1, slash - dash - 1));
  auto total = parseDecimal(text.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// A Retry-After in seconds, capped; a date or anything else is no pause of the server's.
std::chrono::milliseconds serverPauseOf(const HttpHead& head, const RetryPolicy& policy) {
  auto seconds = parseDecimal(head.retryAfter);
  if (!seconds) return std::chrono::milliseconds(0);
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(std::min<int64_t>(*seconds, 86400 * 365)),
                                             policy.longestServerPause);
}

// Failures of the line rather than of the file: the next try may get through.
bool isPassingFailure(platform::HttpFailure kind) {
  using platform::HttpFailure;
  return kind == HttpFailure::kCut || kind == HttpFailure::kStalled || kind == HttpFailure::kTimedOut;
}

bool isPassingStatus(long status) { return status == 429 || status / 100 == 5; }

}  // namespace

int64_t stallFloorUnderLimit(int64_t limit, int64_t transfers) {
  if (limit <= 0) return kStallBytesPerSecond;
  const int64_t share = limit / std::max<int64_t>(1, transfers);
  return std::clamp<int64_t>(share / 2, 1, kStallBytesPerSecond);
}

namespace {

// One file's download across its tries.
class Download {
 public:
  Download(const DownloadTarget& target, const DownloadContext& context) : target_(target), context_(context) {}

  Result<void> run() {
    continueEarlierPartial();
    mostHeld_ = held_;
    while (true) {
      const Attempt attempt = isWhole() ? Attempt{Outcome::kComplete, std::nullopt} : fetch();
      file_.reset();
      std::optional<Result<void>> end;
      switch (attempt.outcome) {
        case Outcome::kComplete: end = finishOrDownloadAgain(); break;
        case Outcome::kStartOver: end = startOverOnce(*attempt.error); break;
        case Outcome::kFailed: end = failed(*attempt.error); break;
        case Outcome::kRetry: end = pauseBeforeRetry(attempt); break;
      }
      if (end) return *end;
    }
  }

 private:
  enum class Outcome { kComplete, kRetry, kStartOver, kFailed };
  struct Attempt {
    Outcome outcome;
    std::optional<Error> error;
    std::chrono::milliseconds serverPause{0};
  };

  // What ends the download comes back; nothing means another try.
  using Next = std::optional<Result<void>>;

  Next finishOrDownloadAgain() {
    auto checked = checkWhole();
    if (checked) {
      (void)fileSystem().remove(partialRecordOf(target_.partial));
      return checked;
    }
    if (downloadedAgain_) return giveUp(checked.error());
    log("Downloading %s whole once more: %v", checked.error());
    downloadedAgain_ = true;
    startOver();
    return std::nullopt;
  }

  Next startOverOnce(const Error& error) {
    if (startedOver_) return giveUp(error);
    log("Starting %s over: %v", error);
    startedOver_ = true;
    startOver();
    return std::nullopt;
  }

  // A stopped or cut transfer keeps its partial for later; any other failure frees its space.
  Next failed(const Error& error) {
    const bool resumable = context_.stop.stop_requested() || httpFailureOf(error) != platform::HttpFailure::kOther;
    return resumable ? Result<void>(fail(error)) : giveUp(error);
  }

  // The pause before the next try: the first after a try that brought new
  // bytes, else the next of the policy's; past them the file fails, its
  // partial kept for the next run.
  Next pauseBeforeRetry(const Attempt& attempt) {
    const std::vector<std::chrono::milliseconds>& pauses = context_.retry.pauses;
    std::chrono::milliseconds pause{0};
    if (crawledTooLong()) {
      return fail(transportError(platform::HttpFailure::kStalled,
                                 textf("under %d bytes a second across tries for %d stall times in a row",
                                       context_.stallFloor, kSlowSpellsToFail)));
    }
    if (!pauses.empty() && held_ > mostHeld_) {
      mostHeld_ = held_;
      pausesInARow_ = 0;
      pause = pauses.front();
    } else if (pausesInARow_ < pauses.size()) {
      pause = pauses[pausesInARow_++];
    } else {
      return fail(*attempt.error);
    }
    // What the server asked to wait beyond the policy's pause is its own
    // answer, not a slow line: it never counts towards the crawl rule, and
    // retries that run out end with the server's answer.
    const std::chrono::milliseconds askedByServer = std::max(attempt.serverPause - pause, std::chrono::milliseconds(0));
    pause += askedByServer;
    log("Retrying %s in %d ms: %v", pause.count(), *attempt.error);
    if (!sleepFor(pause, context_.stop)) return fail(*attempt.error);
    spellStart_ += askedByServer;
    return std::nullopt;
  }

  // Whether the tries together have brought under the stall floor in
  // each of the last kSlowSpellsToFail stall times: a server that honours
  // ranges but sends a few bytes a try would otherwise reset the retries for ever.
  bool crawledTooLong() {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> spell = now - spellStart_;
    if (spell < context_.stallTime) return false;
    const bool slow =
        static_cast<double>(received_ - spellStartBytes_) < static_cast<double>(context_.stallFloor) * spell.count();
    slowSpells_ = slow ? slowSpells_ + 1 : 0;
    spellStart_ = now;
    spellStartBytes_ = received_;
    return slowSpells_ >= kSlowSpellsToFail;
  }

  FileSystem& fileSystem() const { return *context_.fileSystem; }

  template <class... Args>
  void log(std::string_view pattern, const Args&... args) {
    if (context_.logger) context_.logger->info(pattern, target_.url, args...);
  }

  // Nothing but a validator or the file's own hash proves that bytes kept
  // from before belong to the file the server has now.
  bool canResume() const { return !validator_.empty() || !target_.sha256.empty(); }
  bool isWhole() const { return target_.size > 0 && held_ == target_.size; }

  void progress(int64_t bytes) {
    if (context_.onProgress && bytes != 0) context_.onProgress(bytes);
  }

  void continueEarlierPartial() {
    const auto record = recordOfPartial(target_);
    held_ = record ? record->held : 0;
    if (held_ == 0 || !hashHeldBytes()) {
      held_ = 0;
      discardPartial(fileSystem(), target_.partial);
      return;
    }
    validator_ = record->validator;
    log("Resuming %s at byte %d", held_);
    progress(held_);
  }

  bool hashHeldBytes() {
    auto file = platform::File::open(target_.partial, platform::OpenMode::kRead, 0);
    if (!file) return false;
    std::vector<char> buffer(256 * 1024);
    int64_t hashed = 0;
    while (true) {
      auto count = file->read(buffer);
      if (!count) return false;
      if (*count == 0) return hashed == held_;
      digest_.update(std::string_view(buffer.data(), *count));
      hashed += static_cast<int64_t>(*count);
    }
  }

  void startOver() {
    file_.reset();
    discardPartial(fileSystem(), target_.partial);
    progress(-held_);
    held_ = 0;
    validator_.clear();
    (void)digest_.finish();
  }

  Result<void> giveUp(const Error& error) {
    file_.reset();
    discardPartial(fileSystem(), target_.partial);
    progress(-held_);
    held_ = 0;
    return fail(error);
  }

  Attempt fetch() {
    HttpOptions options;
    options.stop = context_.stop;
    options.stallTimeout = context_.stallTime;
    options.stallBytesPerSecond = context_.stallFloor;
    if (held_ > 0 && !canResume()) startOver();
    if (held_ > 0) {
      options.rangeFrom = held_;
      options.ifRange = validator_;
    }
    options.onHead = [this](const HttpHead& head) { return acceptHead(head); };
    mismatch_.reset();
    auto head = httpGet(
        target_.url, [this](std::string_view chunk) { return append(chunk); }, options);
    if (mismatch_) return {Outcome::kStartOver, mismatch_};
    if (!head) {
      const bool passing = !context_.stop.stop_requested() && isPassingFailure(httpFailureOf(head.error()));
      return {passing ? Outcome::kRetry : Outcome::kFailed, head.error()};
    }
    if (head->status == 206 && !options.rangeFrom) {
      return {Outcome::kFailed, Error("o servidor enviou uma parte do arquivo que nao foi pedida")};
    }
    if (head->status == 200 || head->status == 206) {
      // A body that ended short of the file's size was cut, whatever the
      // transport made of it (a chunked answer dropped mid-way can look whole).
      if (target_.size > 0 && held_ < target_.size) {
        return {Outcome::kRetry, errorf("tamanho compactado invalido: recebido %d, esperado %d", held_, target_.size)};
      }
      return {Outcome::kComplete, std::nullopt};
    }
    const Error refused = errorf("servidor respondeu %s", head->statusLine);
    if (head->status == 416) return {Outcome::kStartOver, refused};
    if (isPassingStatus(head->status)) return {Outcome::kRetry, refused, serverPauseOf(*head, context_.retry)};
    return {Outcome::kFailed, refused};
  }

  Result<void> refuse(Error error) {
    mismatch_ = error;
    return fail(std::move(error));
  }

  Result<void> acceptHead(const HttpHead& head) {
    const std::string validator = validatorOf(head);
    if (head.status == 206) {
      const auto range = parseContentRange(head.contentRange);
      const bool fits = range && range->first == held_ && (target_.size <= 0 || range->total == target_.size);
      const bool sameFile = validator_.empty() || validator.empty() || validator == validator_;
      if (!fits || !sameFile) {
        return refuse(
            errorf("o servidor enviou um trecho que nao corresponde ao pedido (Content-Range %q)", head.contentRange));
      }
      auto file = fileSystem().openFile(target_.partial, platform::OpenMode::kContinue, kFileMode);
      if (!file) return fail(file.error());
      file_ = std::move(*file);
      return {};
    }
    if (held_ > 0) startOver();  // the server sends the whole file: what was kept goes
    const std::filesystem::path record = partialRecordOf(target_.partial);
    (void)fileSystem().remove(record);
    auto file = fileSystem().createFile(target_.partial, kFileMode);
    if (!file) return fail(file.error());
    file_ = std::move(*file);
    validator_ = validator;
    if (canResume()) {
      // Without its record a partial is never continued: failing to write it costs a resume, nothing else.
      if (auto written = writeRecord(fileSystem(), record, {target_.url, target_.size, target_.sha256, validator_});
          !written) {
        if (context_.logger) context_.logger->warning("Could not keep a record of a download: %v", written.error());
      }
    }
    return {};
  }

  Result<void> append(std::string_view chunk) {
    const int64_t length = static_cast<int64_t>(chunk.size());
    if (target_.size > 0 && held_ + length > target_.size) {
      // An endless body stops here instead of filling the disk.
      return refuse(errorf("tamanho compactado invalido: recebido %d, esperado %d", held_ + length, target_.size));
    }
    const size_t slice = context_.rateLimit && context_.rateLimit->slice() > 0
                             ? static_cast<size_t>(context_.rateLimit->slice())
                             : chunk.size();
    for (size_t at = 0; at < chunk.size(); at += slice) {
      if (auto kept = keep(chunk.substr(at, slice)); !kept) return kept;
    }
    return {};
  }

  // One piece of a chunk paid for at the limit, written and counted.
  Result<void> keep(std::string_view piece) {
    const int64_t length = static_cast<int64_t>(piece.size());
    if (context_.rateLimit && !context_.rateLimit->take(length, context_.stop)) {
      return fail(transportError(platform::HttpFailure::kCancelled, ""));
    }
    if (auto written = file_->write(piece); !written) return written;
    digest_.update(piece);
    held_ += length;
    received_ += length;
    progress(length);
    return {};
  }

  Result<void> checkWhole() {
    if (target_.size > 0 && held_ != target_.size) {
      return fail(errorf("tamanho compactado invalido: recebido %d, esperado %d", held_, target_.size));
    }
    const std::string digest = digestText(digest_.finish());
    if (!target_.sha256.empty() && !equalIgnoringCase(digest, target_.sha256)) {
      return fail(Error("SHA-256 compactado invalido"));
    }
    return {};
  }

  const DownloadTarget& target_;
  const DownloadContext& context_;
  int64_t held_ = 0;  // bytes in the partial, all of them fed to the digest
  int64_t mostHeld_ = 0;
  size_t pausesInARow_ = 0;
  int64_t received_ = 0;  // every byte taken in by any try
  std::chrono::steady_clock::time_point spellStart_ = std::chrono::steady_clock::now();
  int64_t spellStartBytes_ = 0;
  int slowSpells_ = 0;
  bool startedOver_ = false;
  bool downloadedAgain_ = false;
  std::string validator_;
  Sha256 digest_;
  std::optional<platform::File> file_;
  std::optional<Error> mismatch_;  // the answer does not fit what was asked: start over
};

}  // namespace

void discardPartial(FileSystem& fileSystem, const std::filesystem::path& partial) {
  (void)fileSystem.remove(partial);
  (void)fileSystem.remove(partialRecordOf(partial));
}

int64_t resumableBytes(const DownloadTarget& target) {
  const auto record = recordOfPartial(target);
  return record ? record->held : 0;
}

Result<void> downloadResumable(const DownloadTarget& target, const DownloadContext& context) {
  return Download(target, context).run();
}

}  // namespace launcher
