// Staging one entry against a real server: every check and what it leaves on disk.

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "platform/platform.h"
#include "support/distribution.h"
#include "support/test_app.h"
#include "support/text.h"

namespace launcher {
namespace {

using test::Answer;
using test::lzmaOf;
using test::readFile;
using test::ScriptedServer;
using test::TestApp;
using test::writeFile;

// Stages one manifest entry at a time from a scripted server and checks the staged file, the work
// files beside it, the requests, the progress counts and the error text. An entry is built from
// the bytes to be served, so its sizes and hashes agree until a test changes one of them. The
// names ending in .download, .download.source and .tmp belong to the installer, and which of them
// may remain depends on how a run ended. Since a staged file that still matches is reused without
// a request, tests that stage the same path again must allow for it.
const std::string kContent = "the game's data\n" + std::string(50'000, 'z');

// The local name is fixed, so the fixture's path finds the result whatever the URL is. For a file
// served without compression, pass the same bytes as packed and unpacked.
ManifestEntry entryFor(const std::string& url, const std::string& packed, const std::string& unpacked = kContent) {
  ManifestEntry file;
  file.localFile = "data/file.dat";
  file.url = url;
  file.packedSize = static_cast<int64_t>(packed.size());
  file.packedHash = test::digestOf(packed);
  file.unpackedSize = static_cast<int64_t>(unpacked.size());
  file.unpackedHash = test::digestOf(unpacked);
  return file;
}

class Staging : public testing::Test {
 protected:
  std::filesystem::path staged() const { return staging_ / "data/file.dat"; }
  // The suffix is appended to the full file name, giving for example file.dat.tmp. The check
  // follows symbolic links, so the links test asks for the link's own status instead.
  bool left(const std::string& suffix) const { return std::filesystem::exists(staged().string() + suffix); }

  // The order of the members matters: the app needs the server's URL, and the staging path needs
  // the app's folder.
  ScriptedServer server_;
  TestApp app_{server_.url("/client/")};
  std::filesystem::path staging_ = app_.appDirectory() / ".launcher-update/staging";
  const std::string packed_ = lzmaOf(kContent);
};

TEST_F(Staging, DecodesAnLzmaEntryAndCountsIt) {
  server_.set("/client/data/map%231.lzma", packed_);  // what the server sees for "map#1"
  server_.set("/client/data/map#1.lzma", packed_);
  ManifestEntry entry = entryFor("data/map#1.lzma", packed_);
  // Digests in capitals must still match, both when the file is checked and when it is reused
  // below.
  entry.unpackedHash = test::upperCase(entry.unpackedHash);
  entry.packedHash = test::upperCase(entry.packedHash);
  ASSERT_TRUE(app_->installer().stageFile(staging_, entry).has_value());
  EXPECT_EQ(readFile(staged()), kContent);
  EXPECT_FALSE(left(".download"));
  EXPECT_FALSE(left(".tmp"));
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/client/data/map%231.lzma"});
  EXPECT_EQ(app_->installer().progress().downloadedFiles(), 1);
  // Progress counts packed bytes, what is transferred, and not the size after decoding.
  EXPECT_EQ(app_->installer().progress().downloadedBytes(), static_cast<int64_t>(packed_.size()));

  // Staged and still matching: reused without a request.
  ASSERT_TRUE(app_->installer().stageFile(staging_, entry).has_value());
  EXPECT_EQ(server_.requests().size(), 1u);
  // A reused file counts like a fetched one, so both totals double although the server saw a
  // single request.
  EXPECT_EQ(app_->installer().progress().downloadedFiles(), 2);
  EXPECT_EQ(app_->installer().progress().downloadedBytes(), 2 * static_cast<int64_t>(packed_.size()));
}

TEST_F(Staging, OnlyTheClientsProgramIsStagedRunnable) {
  if (platform::osWord() == "windows") GTEST_SKIP() << "Windows has no permission to run a file: every file may run";
  server_.set("/client/file.lzma", packed_);
  const auto runnable = [](const std::filesystem::path& path) {
    return (std::filesystem::status(path).permissions() & std::filesystem::perms::owner_exec) !=
           std::filesystem::perms::none;
  };
  // The third name begins like the program's once "./" is dropped but goes on with ".txt", so
  // comparing only the beginning would wrongly make it runnable.
  for (const auto& [local, expected] : {std::pair{"bin/client-local", true}, std::pair{"data/file.dat", false},
                                        std::pair{"bin/./client-local.txt", false}}) {
    ManifestEntry entry = entryFor("file.lzma", packed_);
    // URL and bytes stay the same for all three, so only the local name can decide the permission.
    entry.localFile = local;
    ASSERT_TRUE(app_->installer().stageFile(staging_, entry).has_value()) << local;
    EXPECT_EQ(runnable(staging_ / local), expected) << local;
  }
}

TEST_F(Staging, OnlyTheExactLzmaExtensionIsDecoded) {
  // Near misses: capitals, a further extension, the extension on a folder, and none at all. The
  // content is served plain, so an attempt to decode it would fail.
  for (const std::string url : {"data/file.LZMA", "data/file.lzma.bin", "data.lzma/file", "data/file"}) {
    server_.set("/client/" + url, kContent);
    const ManifestEntry entry = entryFor(url, kContent);
    ASSERT_TRUE(app_->installer().stageFile(staging_, entry).has_value()) << url;
    EXPECT_EQ(readFile(staged()), kContent) << url;
    // All four share one local path and one hash. Without this the next round would reuse the file
    // and never try its URL.
    std::filesystem::remove(staged());
  }
}

TEST_F(Staging, EveryFailureHasItsMessageAndLeavesWhatItShould) {
  std::string corrupt = packed_;
  // Flips bits in every seventh byte from byte 40 on and leaves the start intact, so decoding
  // begins and goes wrong only in the payload. The other variant spoils the very first byte
  // instead.
  for (size_t i = 40; i < corrupt.size(); i += 7) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  std::string badHeader = packed_;
  badHeader[0] = static_cast<char>(0xff);
  struct Case {
    std::string label;
    Answer answer;
    std::function<void(ManifestEntry&)> adjust;
    std::string message;  // the error's text, or its start when it ends with "*"
  };
  Answer truncated(200, packed_);
  truncated.cutAfter = packed_.size() / 2;
  // Far more than the entry announces, and with no length given up front. How much has arrived
  // when the installer gives up may vary, so the expected message stops before the number.
  Answer endless(200, packed_ + std::string(4 * 1024 * 1024, 'x'));
  endless.withoutContentLength = true;
  Answer refusedAndCut(404, std::string(5000, 'x'));
  // The answer has two faults, and the status must be the one reported, not the cut body.
  refusedAndCut.cutAfter = 1000;
  // The two cases with spoiled data set the packed hash to that of the spoiled bytes; otherwise
  // the hash check would refuse them before decoding. "One byte short" drops the first byte, so
  // the body is complete as sent but one byte smaller than the entry says.
  const Case cases[] = {
      {"404", Answer(404, "gone"), {}, "servidor respondeu 404 Not Found"},
      {"404 with a cut-off body", refusedAndCut, {}, "servidor respondeu 404 Not Found"},
      {"cut-off body", truncated, {}, "*"},
      {"one byte short",
       Answer(200, packed_.substr(1)),
       {},
       "tamanho compactado invalido: recebido " + std::to_string(packed_.size() - 1) + ", esperado " +
           std::to_string(packed_.size())},
      {"endless body", endless, {}, "tamanho compactado invalido: recebido *"},
      {"packed hash", Answer(200, packed_), [](ManifestEntry& f) { f.packedHash = std::string(64, 'a'); },
       "SHA-256 compactado invalido"},
      {"invalid header", Answer(200, badHeader), [&](ManifestEntry& f) { f.packedHash = test::digestOf(badHeader); },
       "o arquivo compactado \"file.lzma\" esta corrompido"},
      {"corrupt payload", Answer(200, corrupt), [&](ManifestEntry& f) { f.packedHash = test::digestOf(corrupt); }, "*"},
      {"unpacked size", Answer(200, packed_), [](ManifestEntry& f) { f.unpackedSize += 1; },
       "tamanho final invalido: recebido " + std::to_string(kContent.size()) + ", esperado " +
           std::to_string(kContent.size() + 1)},
      {"unpacked hash", Answer(200, packed_), [](ManifestEntry& f) { f.unpackedHash = std::string(64, 'b'); },
       "SHA-256 final invalido"},
  };
  for (const Case& c : cases) {
    // The cases share one staging folder and one URL, so "one byte short" starts with the
    // .download file that the cut-off case before it has kept.
    server_.set("/client/packages/file.lzma", c.answer);
    ManifestEntry entry = entryFor("packages/file.lzma", packed_);
    if (c.adjust) c.adjust(entry);
    const auto staged = app_->installer().stageFile(staging_, entry);
    ASSERT_FALSE(staged.has_value()) << c.label;
    // A lone star leaves nothing to compare, so any text passes: that case only has to fail.
    if (c.message.ends_with("*")) {
      EXPECT_TRUE(staged.error().text().starts_with(c.message.substr(0, c.message.size() - 1)))
          << c.label << ": " << staged.error().text();
    } else {
      EXPECT_EQ(staged.error().text(), c.message) << c.label;
    }
    // Only a body that ended early keeps its packed file, to continue it
    // later; a refused one leaves nothing to fill the disk.
    const bool endedEarly = c.label == "cut-off body" || c.label == "one byte short";
    EXPECT_EQ(left(".download"), endedEarly) << c.label;
    EXPECT_EQ(left(".download.source"), endedEarly) << c.label;
    EXPECT_FALSE(left(".tmp")) << c.label;
    // The local result hides the fixture's method of the same name, hence the explicit this.
    EXPECT_FALSE(std::filesystem::exists(this->staged())) << c.label;
  }
  // The count is checked after all cases, so a single failure counted as a file would show.
  EXPECT_EQ(app_->installer().progress().downloadedFiles(), 0);
}

// Links planted at the files staging owns are replaced, never written
// through, and a link is never reused as a staged file (it would be installed).
TEST_F(Staging, LinksPlantedAtItsOwnFilesAreNeverFollowed) {
  test::TempDir elsewhere;
  const auto victim = elsewhere.path() / "victim";
  writeFile(victim, kContent);  // what the entry holds: a followed link would be reused
  std::filesystem::create_directories(staged().parent_path());
  // The first suffix is empty and stands for the staged file itself, the other two for work files
  // beside it.
  for (const std::string suffix : {"", ".download", ".tmp"}) {
    std::error_code code;
    // The form with an error code does not throw, so a system that makes no links skips the test
    // instead of failing it.
    std::filesystem::create_symlink(victim, staged().string() + suffix, code);
    // Wine's file systems, and Windows without developer mode, make none.
    if (code == std::errc::function_not_supported || code == std::errc::operation_not_permitted) {
      GTEST_SKIP() << "this system makes no symbolic links: " << code.message();
    }
    ASSERT_FALSE(code) << code.message();
  }
  server_.set("/client/packages/file.lzma", packed_);
  ASSERT_TRUE(app_->installer().stageFile(staging_, entryFor("packages/file.lzma", packed_)).has_value());
  EXPECT_EQ(server_.requests().size(), 1u) << "the linked staged file was not reused";
  // Asks about the name itself. A check that follows links would also be satisfied by a link to
  // the victim, which is a regular file.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(staged())));
  EXPECT_EQ(readFile(staged()), kContent);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(staged().string() + ".download")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(staged().string() + ".tmp")));
  EXPECT_EQ(readFile(victim), kContent);
  // A count of 1 shows that the staged file is not a second name for the victim, which equal
  // contents alone could not tell.
  EXPECT_EQ(std::filesystem::hard_link_count(victim), 1u);
}

TEST_F(Staging, UnsafePathsAreRefusedBeforeAnyRequest) {
  ManifestEntry entry = entryFor("packages/x.lzma", packed_);
  // The ".." would lead out of the staging folder. The empty request list below shows that the
  // path is judged before anything is fetched.
  entry.localFile = "../outside.dat";
  const auto staged = app_->installer().stageFile(staging_, entry);
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error().text(), R"(caminho inseguro no manifesto: "../outside.dat")");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Staging, NoChecksWithoutSizesAndHashes) {
  server_.set("/client/raw.bin", "anything at all");
  // Sizes and hashes keep their defaults, which switches the checks off. The URL does not end in
  // .lzma, so the bytes are stored as they come.
  ManifestEntry entry;
  entry.localFile = "data/file.dat";
  entry.url = "raw.bin";
  ASSERT_TRUE(app_->installer().stageFile(staging_, entry).has_value());
  EXPECT_EQ(readFile(staged()), "anything at all");
  ASSERT_TRUE(app_->installer().stageFile(staging_, entry).has_value());
  EXPECT_EQ(server_.requests().size(), 2u) << "without an unpacked hash nothing is reused";
}

}  // namespace
}  // namespace launcher
