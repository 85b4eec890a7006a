// Updates by patch, of each kind: the publisher's patches from earlier
// releases applied by the installer to what is installed, and every way a
// patch can fail ending with the right file, fetched whole.

#include <gtest/gtest.h>

#include <zstd.h>

#include "core/patch_reader.h"
#include "core/sha256.h"
#include "integration/app/installer/install_fixture.h"
#include "tools/publish/patch_maker.h"

namespace launcher {
namespace {

using test::Answer;
using test::FileContents;
using test::installedAs;
using test::readFile;
using test::writeFile;

constexpr char kBig[] = "data/big.dat";

// The release after `data`: a few bytes redrawn and a few inserted near the start.
std::string nextRelease(std::string data, int release) {
  data.insert(100, std::string(50, static_cast<char>('A' + release)));
  data.replace(data.size() / 2, 64, std::string(64, static_cast<char>('Q' + release)));
  return data;
}

// Each test runs once a kind: the publisher makes only patches of that kind.
class PatchUpdate : public test::Install, public testing::WithParamInterface<PatchKind> {
 protected:
  PatchUpdate() {
    dist_.patchKinds = {GetParam()};
    assets_[kBig] = test::gameDataBytes(256 * 1024, 1);
    dist_.publish(client_, assets_, 2);
  }

  void publishRelease(int release) {
    assets_[kBig] = nextRelease(assets_.at(kBig), release);
    dist_.publish(client_, assets_, release);
  }
  ManifestEntry bigEntry() const {
    for (const ManifestEntry& entry : dist_.entries()) {
      if (entry.localFile == kBig) return entry;
    }
    return {};
  }
  // The big file's patch from the version installed now.
  ManifestPatch patchFromInstalled() const {
    const std::string installed = *sha256OfFile(folder() / kBig);
    for (const ManifestPatch& patch : bigEntry().patches) {
      if (patch.from != installed) continue;
      EXPECT_EQ(patchKindNamed(patch.kind), GetParam()) << patch.url;
      return patch;
    }
    return {};
  }
  std::vector<std::string> requestsSince(size_t first) const {
    const auto all = dist_.server.requests();
    return {all.begin() + static_cast<long>(first), all.end()};
  }
  bool requested(const std::vector<std::string>& requests, const std::string& url) const {
    return std::find(requests.begin(), requests.end(), "/dist/" + url) != requests.end();
  }
  // Serves `bytes` as the patch and lists them in the manifest with their own size and hash.
  void servePatch(const ManifestPatch& patch, const std::string& bytes) {
    dist_.server.set("/dist/" + patch.url, Answer(200, bytes));
    Json assets = Json::parse(readFile(dist_.site() / test::kAssetsManifest));
    for (Json& entry : assets["files"]) {
      if (!entry.contains("patches")) continue;
      for (Json& listed : entry["patches"]) {
        if (listed["url"] != patch.url) continue;
        listed["packedsize"] = bytes.size();
        listed["packedhash"] = digestText(sha256Of(bytes));
      }
    }
    dist_.server.set("/dist/" + test::kAssetsManifest, assets.dump());
  }
};

// A patch from `reference` whose frame header asks for a 2 GiB window.
std::string patchWithAHugeWindow(const std::string& reference, const std::string& target) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 10);  // far below the target: a window in the header
  ZSTD_CCtx_refPrefix(context, reference.data(), reference.size());
  std::string frame(ZSTD_compressBound(target.size()), '\0');
  frame.resize(ZSTD_compress2(context, frame.data(), frame.size(), target.data(), target.size()));
  ZSTD_freeCCtx(context);
  const bool singleSegment = (static_cast<unsigned char>(frame[4]) & 0x20) != 0;
  if (!singleSegment) frame[5] = static_cast<char>(21 << 3);  // exponent 21: a window of 2^31 bytes
  return frame;
}

TEST_P(PatchUpdate, OneAndTwoReleasesBehindArePatchedToTheSameFiles) {
  const auto installed = runToEnd();
  ASSERT_TRUE(installed.has_value()) << installed.error().text();
  const test::TempDir twoBehind;
  std::filesystem::copy(folder(), twoBehind.path() / "copy", std::filesystem::copy_options::recursive);

  for (int release : {3, 4}) {
    publishRelease(release);
    const ManifestPatch patch = patchFromInstalled();
    ASSERT_FALSE(patch.url.empty()) << "release " << release << " has no patch from the one installed";
    const size_t before = dist_.server.requests().size();
    ASSERT_TRUE(runToEnd().has_value()) << release;
    EXPECT_TRUE(installedAs(folder(), everything())) << release;
    const auto requests = requestsSince(before);
    EXPECT_TRUE(requested(requests, patch.url)) << release;
    EXPECT_FALSE(requested(requests, bigEntry().url)) << "the whole file was fetched too, release " << release;
    EXPECT_EQ(app_->installer().progress().totalBytes(), patch.packedSize);
    EXPECT_EQ(app_->installer().progress().downloadedBytes(), patch.packedSize);
  }

  // Two releases behind: the patch from that version, to the same file.
  std::filesystem::remove_all(folder());
  std::filesystem::copy(twoBehind.path() / "copy", folder(), std::filesystem::copy_options::recursive);
  const ManifestPatch patch = patchFromInstalled();
  ASSERT_FALSE(patch.url.empty());
  const size_t before = dist_.server.requests().size();
  const auto patched = runToEnd();
  ASSERT_TRUE(patched.has_value()) << patched.error().text();
  EXPECT_TRUE(installedAs(folder(), everything()));
  EXPECT_TRUE(requested(requestsSince(before), patch.url));
  EXPECT_FALSE(requested(requestsSince(before), bigEntry().url));
}

TEST_P(PatchUpdate, EveryFailingPatchEndsWithTheWholeFile) {
  ASSERT_TRUE(runToEnd().has_value());
  const std::string installed = assets_.at(kBig);
  publishRelease(3);
  const ManifestPatch patch = patchFromInstalled();
  ASSERT_FALSE(patch.url.empty());
  const std::string good = readFile(dist_.site() / patch.url);
  std::string corrupt = good;
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x5a);
  // A well-formed patch of the right size that makes another file.
  std::string other = assets_.at(kBig);
  other[10] = static_cast<char>(other[10] ^ 1);
  const std::string otherPatch = publish::makePatch(installed, other, {GetParam()})->bytes;

  const struct {
    const char* label;
    std::function<void()> arrange;
    std::function<void()> duringTheRun;
  } cases[] = {
      {"a corrupt frame", [&] { servePatch(patch, corrupt); }, {}},
      {"a truncated frame", [&] { servePatch(patch, good.substr(0, good.size() / 2)); }, {}},
      {"another file", [&] { servePatch(patch, otherPatch); }, {}},
      {"a window over the bound", [&] { servePatch(patch, patchWithAHugeWindow(installed, assets_.at(kBig))); }, {}},
      {"not on the server", [&] { dist_.server.set("/dist/" + patch.url, Answer(404, "gone")); }, {}},
      {"the installed file changed after the check",
       [&] {
         // The patch comes slowly: the file changes before the installer reads it.
         Answer slow(200, good);
         slow.withoutContentLength = true;
         slow.chunkSize = good.size() / 4 + 1;
         slow.pause = std::chrono::milliseconds(400);
         dist_.server.set("/dist/" + patch.url, slow);
       },
       [&] { writeFile(folder() / kBig, installed.substr(0, installed.size() - 1) + "!"); }},
  };
  for (const auto& c : cases) {
    writeFile(folder() / kBig, installed);
    dist_.server.clearAnswers();
    c.arrange();
    const size_t before = dist_.server.requests().size();
    const auto refreshed = app_->installer().refreshManifests();
    ASSERT_TRUE(refreshed.has_value()) << c.label << ": " << refreshed.error().text();
    ASSERT_TRUE(app_->installer().update().has_value()) << c.label;
    if (c.duringTheRun) c.duringTheRun();
    ASSERT_TRUE(test::eventually([&] { return !app_->installer().updateInProgress(); }, test::kRunDeadline));
    EXPECT_FALSE(app_->installer().updateFailed()) << c.label << ": " << app_->lastError().text();
    EXPECT_TRUE(installedAs(folder(), everything())) << c.label;
    const auto requests = requestsSince(before);
    EXPECT_TRUE(requested(requests, patch.url)) << c.label;
    EXPECT_TRUE(requested(requests, bigEntry().url)) << c.label;
    EXPECT_EQ(test::countOf(app_.log(), "was not used"), static_cast<size_t>(&c - cases + 1)) << c.label;
  }
}

// A patch said to be larger than the entry's whole package could never save
// anything: it is passed over before the disk's room is counted (a patch of
// 1 TiB would fail the room check). A patch of a kind this launcher doesn't
// know can't be applied. Either way the package comes instead.
TEST_P(PatchUpdate, APatchThatCantHelpIsPassedOver) {
  ASSERT_TRUE(runToEnd().has_value());
  const std::string installed = readFile(folder() / kBig);
  publishRelease(3);
  const ManifestPatch patch = patchFromInstalled();
  ASSERT_FALSE(patch.url.empty());
  const std::pair<const char*, Json> changes[] = {{"packedsize", int64_t{1} << 40}, {"kind", "courgette"}};
  for (const auto& [field, value] : changes) {
    writeFile(folder() / kBig, installed);
    Json assets = Json::parse(readFile(dist_.site() / test::kAssetsManifest));
    for (Json& entry : assets["files"]) {
      if (!entry.contains("patches")) continue;
      for (Json& listed : entry["patches"]) listed[field] = value;
    }
    dist_.server.set("/dist/" + test::kAssetsManifest, assets.dump());
    const size_t before = dist_.server.requests().size();
    const auto updated = runToEnd();
    ASSERT_TRUE(updated.has_value()) << field << ": " << updated.error().text();
    EXPECT_TRUE(installedAs(folder(), everything())) << field;
    EXPECT_FALSE(requested(requestsSince(before), patch.url)) << field;
    EXPECT_TRUE(requested(requestsSince(before), bigEntry().url)) << field;
  }
}

TEST_P(PatchUpdate, RepairAndAFreshInstallationFetchWholeFiles) {
  publishRelease(3);
  ASSERT_FALSE(bigEntry().patches.empty());
  // Nothing installed: no patch is from anything there.
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_TRUE(installedAs(folder(), everything()));
  EXPECT_EQ(packageRequestsSince(0), dist_.entries().size());

  // A repair trusts nothing installed, even a file a patch is from.
  writeFile(folder() / kBig, test::gameDataBytes(256 * 1024, 1));
  ASSERT_FALSE(app_->installer().filesToUpdate()->front().patches.empty());
  const size_t before = dist_.server.requests().size();
  ASSERT_TRUE(runToEnd(true).has_value());
  EXPECT_TRUE(installedAs(folder(), everything()));
  for (const std::string& request : requestsSince(before)) EXPECT_FALSE(request.starts_with("/dist/patches/"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PatchUpdate, testing::Values(PatchKind::kZstd, PatchKind::kBsdiff),
                         [](const testing::TestParamInfo<PatchKind>& kind) {
                           return kind.param == PatchKind::kBsdiff ? "Bsdiff" : "Zstd";
                         });

}  // namespace
}  // namespace launcher
