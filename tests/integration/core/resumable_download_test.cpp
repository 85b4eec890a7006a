// A packed file's download on a bad line, against a real server: what is
// continued, what starts over, what is retried and what fails at once.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <numeric>

#include "core/http.h"
#include "core/rate_limit.h"
#include "core/resumable_download.h"
#include "support/scripted_server.h"
#include "support/temp_home.h"
#include "support/text.h"
#include "support/wait.h"

namespace launcher {
namespace {

using test::Answer;
using test::randomBytes;
using test::readFile;
using test::ScriptedServer;

const std::string kFile = randomBytes(256 * 1024, 1);
constexpr size_t kKept = 100'000;

// An answer with a validator that continues ranges, every answer cut after `cut` bytes.
Answer served(const std::string& content = kFile, std::optional<size_t> cut = {}, std::string etag = "\"v1\"") {
  Answer answer(200, content);
  answer.headers = {{"ETag", std::move(etag)}};
  answer.ranges = Answer::Ranges::kHonoured;
  answer.cutAfter = cut;
  return answer;
}

class ResumableDownload : public testing::Test {
 protected:
  ResumableDownload() {
    context_.retry.pauses = {std::chrono::milliseconds(10), std::chrono::milliseconds(20),
                             std::chrono::milliseconds(40)};
    context_.onProgress = [this](int64_t bytes) { progress_ += bytes; };
  }

  // The file `name`, served at "/<name>" and gathered in "<name>.download".
  DownloadTarget target(const std::string& name = "big", const std::string& content = kFile) const {
    return {server_.url("/" + name), static_cast<int64_t>(content.size()), test::digestOf(content),
            folder_.path() / (name + ".download")};
  }
  // Leaves the first `bytes` of the file as an earlier run's partial, with its record.
  void leavePartial(const std::string& name, size_t bytes = kKept) {
    server_.set("/" + name, served(kFile, bytes));
    DownloadContext once = context_;
    once.retry.pauses.clear();
    ASSERT_FALSE(downloadResumable(target(name), once).has_value());
    ASSERT_EQ(std::filesystem::file_size(target(name).partial), bytes);
    ASSERT_TRUE(std::filesystem::exists(partialRecordOf(target(name).partial)));
  }

  // Downloads with the fixture's context; a failure is shown with its details.
  testing::AssertionResult downloaded(const DownloadTarget& file) {
    auto done = downloadResumable(file, context_);
    if (done) return testing::AssertionSuccess();
    return testing::AssertionFailure() << done.error().logText();
  }
  size_t requestsFor(const std::string& path) const {
    const auto requests = server_.requests();
    return static_cast<size_t>(std::count(requests.begin(), requests.end(), path));
  }

  ScriptedServer server_;
  test::TempDir folder_;
  DownloadContext context_;
  int64_t progress_ = 0;
};

TEST_F(ResumableDownload, ACutLineIsContinuedWhereItStopped) {
  server_.set("/big", served(kFile, 64 * 1024));  // every answer cut after 64 KiB
  ASSERT_TRUE(downloaded(target()));
  EXPECT_EQ(readFile(target().partial), kFile);
  EXPECT_FALSE(std::filesystem::exists(partialRecordOf(target().partial)));
  EXPECT_EQ(server_.bytesServed("/big"), kFile.size()) << "no byte was fetched twice";
  EXPECT_EQ(server_.requests().size(), 4u);
  EXPECT_EQ(progress_, static_cast<int64_t>(kFile.size()));
}

TEST_F(ResumableDownload, AnEarlierRunsPartialIsContinuedAcrossRuns) {
  leavePartial("big");
  progress_ = 0;
  server_.set("/big", served());
  ASSERT_TRUE(downloaded(target()));
  EXPECT_EQ(readFile(target().partial), kFile);
  EXPECT_EQ(server_.bytesServed("/big"), kFile.size()) << "the second run fetched only the rest";
  EXPECT_EQ(progress_, static_cast<int64_t>(kFile.size())) << "the kept bytes count as done";
}

// A kept partial meets a server or a file that changed: the partial is
// appended to only when the answer is provably the rest of the same file,
// and the file always ends whole and right.
TEST_F(ResumableDownload, WhatDoesNotFitIsNeverMixedIn) {
  const std::string changed = randomBytes(kFile.size(), 2);
  const size_t size = kFile.size();
  Answer ignoresRanges = served();
  ignoresRanges.ranges = Answer::Ranges::kIgnored;
  Answer wrongStart = served();
  wrongStart.ranges = Answer::Ranges::kWrongStart;
  const auto growBy = [](size_t extra) {
    return [extra](const std::filesystem::path& partial) {
      std::ofstream(partial, std::ios::binary | std::ios::app) << std::string(extra, 'x');
    };
  };
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    std::string content = kFile;                                   // what the manifest now lists
    std::function<void(const std::filesystem::path&)> touch = {};  // done to the partial by hand
    // Body bytes the server sends at most (an answer refused at its head
    // may have sent some of its body already).
    size_t served;
  };
  const Case cases[] = {
      {"ignores-ranges", {ignoresRanges}, kFile, {}, size},
      {"wrong-start", {wrongStart}, kFile, {}, (size - kKept - 1) + size},
      {"new-etag-same-file", {served(kFile, {}, "\"v2\"")}, kFile, {}, size},
      {"changed-file-new-hashes", {served(changed, {}, "\"v2\"")}, changed, {}, size},
      {"416", {Answer(416, "no such range"), served()}, kFile, {}, size + 13},
      {"grown-past-its-size", {served()}, kFile, growBy(size), size},
      {"grown-with-garbage", {served()}, kFile, growBy(1000), (size - kKept - 1000) + size},
      {"truncated",
       {served()},
       kFile,
       [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 4096); },
       size - 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    leavePartial(c.name);
    if (c.touch) c.touch(target(c.name).partial);
    const size_t before = server_.bytesServed("/" + c.name);
    server_.setSequence("/" + c.name, c.answers);
    ASSERT_TRUE(downloaded(target(c.name, c.content)));
    EXPECT_EQ(readFile(target(c.name).partial), c.content);
    EXPECT_LE(server_.bytesServed("/" + c.name) - before, c.served);
  }
}

TEST_F(ResumableDownload, PassingFailuresAreRetriedAndRefusalsAreNot) {
  server_.setSequence("/busy", {Answer(503, "busy"), Answer(503, "busy"), served()});
  ASSERT_TRUE(downloaded(target("busy")));
  EXPECT_EQ(readFile(target("busy").partial), kFile);

  server_.set("/gone", Answer(404, "gone"));
  const auto gone = downloadResumable(target("gone"), context_);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "servidor respondeu 404 Not Found");
  EXPECT_EQ(requestsFor("/gone"), 1u);

  // Every try cut at the same place, on a server that ignores ranges: no try
  // brings a new byte, so the file fails after the retries, its partial kept.
  Answer cutAlways = served(kFile, 1000);
  cutAlways.ranges = Answer::Ranges::kIgnored;
  server_.set("/cut", cutAlways);
  const auto cut = downloadResumable(target("cut"), context_);
  ASSERT_FALSE(cut.has_value());
  // The transport says the line was cut, or (WinHTTP under Wine, for a chunked answer) the body came up short.
  EXPECT_TRUE(cut.error().text() == "a conexao com o servidor foi interrompida antes do fim" ||
              cut.error().text() == "tamanho compactado invalido: recebido 1000, esperado 262144")
      << cut.error().text();
  // The first try brought 1000 bytes; the next four brought nothing new: three retries in a row allowed.
  EXPECT_EQ(requestsFor("/cut"), 5u);
  EXPECT_EQ(std::filesystem::file_size(target("cut").partial), 1000u);
}

// Every try brings a few new bytes and is then cut as a stall: the retries
// never run out, so only the rate across tries ends the download.
TEST_F(ResumableDownload, ACrawlThatHonoursRangesEndsAsAStallAndKeepsItsBytes) {
  Answer crawl = served();
  crawl.withoutContentLength = true;
  crawl.chunkSize = 2;
  crawl.pause = std::chrono::milliseconds(250);
  server_.set("/crawl", crawl);
  context_.stallTime = std::chrono::seconds(1);
  const auto crawled = downloadResumable(target("crawl"), context_);
  ASSERT_FALSE(crawled.has_value());
  EXPECT_EQ(crawled.error().text(), kStalledText);
  EXPECT_GE(requestsFor("/crawl"), 3u);
  EXPECT_GT(resumableBytes(target("crawl")), 0) << "the next run continues what came";
}

TEST_F(ResumableDownload, APartNeverAskedForIsNamedForWhatItIs) {
  Answer part(206, kFile.substr(0, 1000));
  part.headers = {{"Content-Range", "bytes 0-999/262144"}};
  server_.set("/part", part);
  const auto refused = downloadResumable(target("part"), context_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "o servidor enviou uma parte do arquivo que nao foi pedida");
  EXPECT_FALSE(std::filesystem::exists(target("part").partial));
}

// A disk that fills while the record is written: the part written stays behind unless removed.
class RecordWriteCutShort : public ForwardingFileSystem {
 public:
  Result<void> writeFile(const std::filesystem::path& path, std::span<const char> bytes, unsigned mode) override {
    (void)ForwardingFileSystem::writeFile(path, bytes.first(bytes.size() / 2), mode);
    return fail(systemError("write", path.string(), std::make_error_code(std::errc::no_space_on_device)));
  }
};

TEST_F(ResumableDownload, ARecordThatCantBeWrittenLeavesNoPartOfItBehind) {
  RecordWriteCutShort full;
  DownloadContext once = context_;
  once.retry.pauses.clear();
  once.fileSystem = &full;
  server_.set("/big", served(kFile, 64 * 1024));
  ASSERT_FALSE(downloadResumable(target(), once).has_value());
  EXPECT_TRUE(std::filesystem::exists(target().partial));
  EXPECT_FALSE(std::filesystem::exists(partialRecordOf(target().partial)));
  EXPECT_FALSE(std::filesystem::exists(partialRecordOf(target().partial).string() + ".new"));
}

// A server busy for longer than the stall time, which says how long to wait:
// when the retries run out, the player reads the server's answer, not a stall.
TEST_F(ResumableDownload, AServerAskingToWaitLongerThanTheStallTimeIsNotAStall) {
  Answer busy(503, "busy");
  busy.headers = {{"Retry-After", "2"}};
  server_.set("/busy", busy);
  context_.stallTime = std::chrono::seconds(1);
  const auto refused = downloadResumable(target("busy"), context_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "servidor respondeu 503 Service Unavailable");
  EXPECT_EQ(requestsFor("/busy"), 4u) << "the first try and the three retries";
}

// Under a low limit the progress moves in pieces of an eighth of a second's
// worth, not in the line's chunks: a speed read over a few seconds from
// steps of several seconds overstated the rate reached.
TEST_F(ResumableDownload, UnderALimitTheProgressMovesInSmallSteps) {
  const std::string content = randomBytes(48 * 1024, 2);
  server_.set("/limited", served(content));
  RateLimit limit(64 * 1024);
  context_.rateLimit = &limit;
  std::vector<int64_t> steps;
  context_.onProgress = [&steps](int64_t bytes) { steps.push_back(bytes); };
  ASSERT_TRUE(downloaded(target("limited", content)));
  EXPECT_EQ(std::accumulate(steps.begin(), steps.end(), int64_t{0}), static_cast<int64_t>(content.size()));
  EXPECT_LE(*std::max_element(steps.begin(), steps.end()), limit.slice());
  EXPECT_EQ(limit.slice(), 8 * 1024);
}

// The stall rule's floor under the player's own limit: what the limit
// allows each transfer, halved, never above 1 KiB/s (with download_limit
// "4K" and eight transfers, each gets 512 bytes a second).
TEST(StallFloorUnderLimit, HalfWhatTheLimitAllowsEachTransferBelowOneKilobyte) {
  const struct {
    int64_t limit, transfers, floor;
  } cases[] = {{0, 8, 1024}, {4096, 8, 256}, {1 << 20, 8, 1024}, {4096, 1, 1024}, {1, 32, 1}, {3000, 0, 1024}};
  for (const auto& c : cases) {
    EXPECT_EQ(stallFloorUnderLimit(c.limit, c.transfers), c.floor) << c.limit << " over " << c.transfers;
  }
}

// A Retry-After of a day is capped, and a close ends the pause at once.
TEST_F(ResumableDownload, AServersLongPauseIsCappedAndEndsOnClose) {
  Answer later(503, "come back tomorrow");
  later.headers = {{"Retry-After", "86400"}};
  server_.set("/later", later);
  std::stop_source closing;
  context_.stop = closing.get_token();
  context_.retry.longestServerPause = std::chrono::seconds(30);
  std::optional<Result<void>> result;
  std::jthread download([&] { result = downloadResumable(target("later"), context_); });
  ASSERT_TRUE(test::eventually([&] { return server_.requests().size() == 1; }, std::chrono::seconds(10)));
  const auto closedAt = std::chrono::steady_clock::now();
  closing.request_stop();
  download.join();
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, std::chrono::seconds(5)) << "the pause outlived the close";
  ASSERT_TRUE(result && !result->has_value());
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
}  // namespace launcher
