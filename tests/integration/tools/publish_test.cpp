// launcher-publish: its distributions read back by the launcher's own code.

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "core/manifest.h"
#include "core/paths.h"
#include "core/release_statement.h"
#include "core/sha256.h"
#include "core/signature.h"
#include "support/run_process.h"
#include "support/test_app.h"
#include "support/text.h"

namespace launcher {
namespace {

using test::BackgroundProcess;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::TestApp;
using test::writeFile;

const std::string kPublish = LAUNCHER_PUBLISH_PATH;
const std::string kCli = LAUNCHER_CLI_PATH;
// The same command line built to trust the test key, so it demands a signed statement; kCli is
// built without keys and reads unsigned distributions too.
const std::string kCliTrustingTestKey = LAUNCHER_CLI_TEST_KEY_PATH;

// The last line without its newline: in "a\nkey\n" the last other character is at 4 and the
// newline before it at 1, so 3 characters from 2 are taken, "key". With a single line rfind gives
// npos, npos + 1 wraps to 0, and the line is taken from its start.
std::string lastLine(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  return text.substr(text.rfind('\n', end) + 1, end - text.rfind('\n', end));
}

// The base URL a running `launcher-publish serve` prints.
std::string servedUrl(BackgroundProcess& server) {
  // The servers are started on port 0, so the system picks a free port and this line is how the
  // test learns which. No line, or one without the URL, gives "", which a caller can check for.
  const auto line = server.readLine();
  std::smatch match;
  if (!line || !std::regex_search(*line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) return "";
  return match[0];
}

// A small client and assets folder, and an out folder that build() fills. The tests run the real
// programs and judge them by exit status, output and the files left behind.
class Publish : public testing::Test {
 protected:
  Publish() {
    // Together these are what a client needs to start: the executable, init.lua and modules here,
    // data in the assets. Three client files and two assets make the five files that the tests
    // count.
    writeFile(client() / "bin/otclient", "#!/bin/sh\necho client\n");
    writeFile(client() / "init.lua", "print('hello')\n");
    writeFile(client() / "modules/game/main.lua", std::string(5000, 'm'));
    writeFile(assets() / "data/things/big.dat", std::string(300'000, 'd') + "end");
    writeFile(assets() / "data/odd name #1.txt", "spaces and a hash");
  }
  std::filesystem::path client() const { return dir_.path() / "client"; }
  std::filesystem::path assets() const { return dir_.path() / "assets"; }
  std::filesystem::path out() const { return dir_.path() / "out"; }
  // The package a manifest in out() names for the file.
  std::string packageOf(const std::string& localFile) const {
    // Reads the manifests as the launcher does, from what out() holds at this moment: a path
    // wanted from an earlier release has to be taken before the next build. A refused pair and an
    // unlisted file both give "".
    auto pair = acceptManifestPair("client.linux.json", readFile(out() / "client.linux.json"), "assets.linux.json",
                                   readFile(out() / "assets.linux.json"));
    if (!pair) return "";
    for (const ManifestEntry& entry : combinedFileList(pair->client, pair->assets)) {
      if (entry.localFile == localFile) return entry.url;
    }
    return "";
  }

  // Revision 12 unless `extra` names one.
  test::ProcessOutput build(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {kPublish,          "build", "--client",     client().string(), "--assets",
                                     assets().string(), "--out", out().string(), "--version",       "2.1"};
    // The default revision is added only when the caller gives none, so the option doesn't appear
    // twice with two values.
    if (std::find(extra.begin(), extra.end(), "--revision") == extra.end())
      extra.insert(extra.end(), {"--revision", "12"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProcess(argv);
  }

  TempDir dir_;
};

TEST_F(Publish, DistributionReadsBackAndEveryPackageDecodesToItsFile) {
  const auto run = build();
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.err.find("published 5 files"), std::string::npos) << run.err;

  auto pair = acceptManifestPair("client.linux.json", readFile(out() / "client.linux.json"), "assets.linux.json",
                                 readFile(out() / "assets.linux.json"));
  ASSERT_TRUE(pair.has_value()) << pair.error().text();
  EXPECT_EQ(pair->client.revision, 12);
  EXPECT_EQ(pair->client.version, "2.1");
  EXPECT_EQ(pair->client.executable, "bin/otclient");
  EXPECT_EQ(pair->client.files.size(), 3u);
  EXPECT_EQ(pair->assets.files.size(), 2u);

  for (const ManifestEntry& file : combinedFileList(pair->client, pair->assets)) {
    // No path is in both folders, as the publisher refuses that, so a file not found in the client
    // folder must come from the assets.
    const auto source = (std::filesystem::exists(client() / file.localFile) ? client() : assets()) / file.localFile;
    const auto packed = out() / file.url;
    // The folder is the first 16 digits of the package's own hash: changed bytes get a new URL,
    // and a copy cached under the old one can't be taken for them.
    EXPECT_EQ(file.url, "packages/" + file.packedHash.substr(0, 16) + "/" + file.localFile + ".lzma");
    EXPECT_EQ(file.unpackedHash, sha256OfFile(source));
    EXPECT_EQ(file.unpackedSize, static_cast<int64_t>(std::filesystem::file_size(source)));
    EXPECT_EQ(file.packedHash, sha256OfFile(packed));
    EXPECT_EQ(file.packedSize, static_cast<int64_t>(std::filesystem::file_size(packed)));
    // Unpacked by xz and not by the launcher's own decoder, so a mistake shared by the project's
    // packer and decoder would still show.
    const auto decoded = runProcess({"/usr/bin/xz", "--format=lzma", "--decompress", "--stdout", packed.string()});
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.err;
    EXPECT_EQ(decoded.out, readFile(source)) << file.localFile;
  }
}

TEST_F(Publish, ASecondBuildReusesWhatIsStillCurrent) {
  ASSERT_EQ(build().exitStatus, 0);
  writeFile(client() / "init.lua", "print('changed')\n");
  const auto again = build();
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_NE(again.err.find("(1 packed, 4 reused, 0 patches)"), std::string::npos) << again.err;

  const std::string big = packageOf("data/things/big.dat");
  // The source is unchanged but its package no longer holds the right bytes. Reuse must therefore
  // check the package itself and not merely that a file of that name exists.
  writeFile(out() / big, "damaged");
  const auto repaired = build();
  EXPECT_NE(repaired.err.find("(1 packed, 4 reused, 0 patches)"), std::string::npos) << repaired.err;
  EXPECT_EQ(packageOf("data/things/big.dat"), big) << "the same bytes, the same name";
  const auto decoded = runProcess({"/usr/bin/xz", "--format=lzma", "-dc", (out() / big).string()});
  EXPECT_EQ(decoded.out, readFile(assets() / "data/things/big.dat"));
}

// Five releases, the world file changed in each: the fifth has a patch from
// each of the three before it, every one checked by verify, and only what
// those releases need is kept.
TEST_F(Publish, PatchesComeFromTheLastReleasesAndWhatFallsOutIsRemoved) {
  const std::string world = "data/world.dat";
  std::string content = test::gameDataBytes(200'000, 3);
  std::vector<std::string> versions;
  for (int release = 1; release <= 5; ++release) {
    // Release 1 writes 100 letters B at offset 1000, release 5 writes F at 5000. The earlier
    // changes stay in, so each version is a small step from the one before and a patch between
    // them is worth having.
    content.replace(static_cast<size_t>(release) * 1000, 100, std::string(100, static_cast<char>('A' + release)));
    writeFile(assets() / world, content);
    // Versions are known by the digest of the unpacked file; versions[0] is release 1. Both the
    // patches' `from` and the names in the history folder use it.
    versions.push_back(*sha256OfFile(assets() / world));
    const auto built = build({"--revision", std::to_string(release), "--sign-key", TEST_RELEASE_SECRET_KEY,
                              "--sequence", std::to_string(release)});
    ASSERT_EQ(built.exitStatus, 0) << built.err;
  }
  auto assetsManifest = readAssetsManifest(readFile(out() / "assets.linux.json"));
  ASSERT_TRUE(assetsManifest.has_value());
  const auto entry = std::find_if(assetsManifest->files.begin(), assetsManifest->files.end(),
                                  [&](const ManifestEntry& e) { return e.localFile == world; });
  std::vector<std::string> froms;
  for (const ManifestPatch& patch : entry->patches) {
    froms.push_back(patch.from);
    // A patch is worth listing when it saves at least 1024 bytes or is under half the package. For
    // a package of 10000 bytes one of 8976 passes by the first rule; for one of 1500 bytes, 700
    // passes by the second.
    EXPECT_TRUE(patch.packedSize + 1024 <= entry->packedSize || patch.packedSize * 2 < entry->packedSize);
  }
  // Newest first: the patches from releases 4, 3 and 2. The lookup of patches[2] further down
  // relies on this order.
  EXPECT_EQ(froms, (std::vector<std::string>{versions[3], versions[2], versions[1]}));
  EXPECT_FALSE(std::filesystem::exists(out() / "history/files" / (versions[0] + ".lzma")))
      << "the first release fell out of the history";

  const std::string publicKey = TEST_RELEASE_PUBLIC_KEY;
  const auto verified = runProcess({kPublish, "verify", "--dist", out().string(), "--key", publicKey});
  EXPECT_EQ(verified.exitStatus, 0) << verified.err;
  EXPECT_NE(verified.out.find("3 patches give their files"), std::string::npos) << verified.out;
  // A reference that is not the version the patch is from.
  const auto kept = out() / "history/files" / (versions[1] + ".lzma");
  std::filesystem::remove(kept);
  std::filesystem::copy_file(out() / packageOf("init.lua"), kept);
  const auto wrong = runProcess({kPublish, "verify", "--dist", out().string(), "--key", publicKey});
  EXPECT_EQ(wrong.exitStatus, 1);
  EXPECT_NE(wrong.err.find("patch " + entry->patches[2].url), std::string::npos) << wrong.err;

  // A history of 0 turns patches off and also clears what earlier builds left, both the kept
  // versions and the published patches.
  ASSERT_EQ(build({"--revision", "6", "--patch-history", "0"}).exitStatus, 0);
  EXPECT_EQ(readFile(out() / "assets.linux.json").find("patches"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out() / "history"));
  EXPECT_FALSE(std::filesystem::exists(out() / "patches"));
}

TEST_F(Publish, LauncherIsPublishedWithItsChecksumUnderItsSystemsName) {
  for (const auto& [os, name] : {std::pair{"linux", "ZentarvikLauncher"}, {"windows", "ZentarvikLauncher.exe"}}) {
    // The same binary serves for both systems, as it is copied and hashed but not run; --os
    // decides the name it is published under.
    ASSERT_EQ(build({"--os", os, "--launcher", kCli}).exitStatus, 0);
    EXPECT_EQ(readFile(out() / name), readFile(kCli)) << os;
    // The digest, two spaces and the name: the line format that sha256sum writes and checks.
    EXPECT_EQ(readFile(out() / (std::string(name) + ".sha256")), *sha256OfFile(kCli) + "  " + name + "\n");
  }
}

TEST_F(Publish, BadInputIsRefused) {
  // Both folders are installed into one, so a path present in both would have two contents for one
  // place.
  writeFile(assets() / "init.lua", "in both folders");
  const auto both = build();
  EXPECT_EQ(both.exitStatus, 1);
  EXPECT_NE(both.err.find("init.lua is in both the client and the assets folder"), std::string::npos) << both.err;

  const auto missing = runProcess(
      {kPublish, "build", "--client", "/nonexistent", "--assets", assets().string(), "--out", out().string()});
  EXPECT_EQ(missing.exitStatus, 1);
  // Status 2 is for a command line that can't be used, 1 for a run that was understood but failed.
  EXPECT_EQ(runProcess({kPublish, "build"}).exitStatus, 2);
}

// Every player would install such a client, and none could ever start it.
TEST_F(Publish, AClientTheLauncherCouldNotStartIsRefused) {
  struct Case {
    std::filesystem::path removed;
    std::vector<std::string> extra;
    std::string missing;
  };
  // Each case takes away one thing the launcher needs. The last moves nothing and instead names an
  // executable that the client folder doesn't have.
  const Case cases[] = {
      {client() / "modules", {}, "\"modules\""},
      {client() / "init.lua", {}, "\"init.lua\""},
      {assets() / "data", {}, "\"data\""},
      {{}, {"--executable", "bin/other"}, "\"bin/other\""},
  };
  for (const Case& c : cases) {
    TempDir kept;
    // The piece is moved out and, at the end of the loop, back again, so the next case lacks just
    // its own piece.
    if (!c.removed.empty()) std::filesystem::rename(c.removed, kept.path() / "moved");
    const auto run = build(c.extra);
    EXPECT_EQ(run.exitStatus, 1) << c.missing;
    EXPECT_NE(run.err.find("the launcher could not start this client: the client and assets folders lack " + c.missing +
                           " (it needs the executable, init.lua, data and modules)"),
              std::string::npos)
        << run.err;
    // The refusal comes before a manifest is written, so a failed build leaves nothing that a
    // player could start to install.
    EXPECT_FALSE(std::filesystem::exists(out() / "client.linux.json")) << c.missing;
    if (!c.removed.empty()) std::filesystem::rename(kept.path() / "moved", c.removed);
  }
  // With all the pieces back the same folders build, so it was the missing pieces that caused the
  // refusals.
  EXPECT_EQ(build().exitStatus, 0);
}

TEST_F(Publish, ServedDistributionIsVerifiedByTheLauncher) {
  ASSERT_EQ(build().exitStatus, 0);
  BackgroundProcess server({kPublish, "serve", out().string(), "--port", "0"});
  const std::string baseUrl = servedUrl(server);
  ASSERT_FALSE(baseUrl.empty());

  // Through the CLI, as a support person would.
  test::TempHome home;
  writeFile(home.configFolder() / "config.toml", "base_url = '" + baseUrl + "'\n");
  EXPECT_EQ(runProcess({kCli, "call", "NeedsUpdate"}).out, "true\n");
  // The files are copied in by hand and not installed by the launcher, so it has to accept a
  // folder it didn't fill itself when the contents are right.
  std::filesystem::copy(client(), home.configFolder(), std::filesystem::copy_options::recursive);
  std::filesystem::copy(assets(), home.configFolder(), std::filesystem::copy_options::recursive);
  EXPECT_EQ(runProcess({kCli, "call", "NeedsUpdate"}).out, "false\n");
  const auto verified = runProcess({kCli, "verify"});
  EXPECT_EQ(verified.exitStatus, 0) << verified.err;
  // The names of differing files go to the standard output and the summary to the error output, so
  // a script reading the names gets an empty list here.
  EXPECT_EQ(verified.out, "");
  EXPECT_EQ(verified.err, "0 of 5 files need an update\n");

  writeFile(home.configFolder() / "data/odd name #1.txt", "tampered");
  std::filesystem::remove(home.configFolder() / "init.lua");
  EXPECT_EQ(runProcess({kCli, "call", "NeedsUpdate"}).out, "true\n");
  const auto differing = runProcess({kCli, "verify"});
  // Status 3 says the check ran and found differences, which sets it apart from 1, a check that
  // failed. A changed file and a missing one are both listed, in either order.
  EXPECT_EQ(differing.exitStatus, 3);
  EXPECT_TRUE(differing.out == "data/odd name #1.txt\ninit.lua\n" ||
              differing.out == "init.lua\ndata/odd name #1.txt\n")
      << differing.out;

  EXPECT_EQ(server.stop(SIGINT), 0) << "Ctrl-C stops the server cleanly";
}

TEST_F(Publish, KeygenSignAndVerifyRoundTrip) {
  const auto keyFile = dir_.path() / "release.key";
  const auto made = runProcess({kPublish, "keygen", "--out", keyFile.string()});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const std::string publicKey = lastLine(made.out);
  ASSERT_TRUE(parsePublicKey(publicKey).has_value()) << made.out;
  // The key file can be read and written by its owner and by nobody else, mode 0600.
  EXPECT_EQ(std::filesystem::status(keyFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string secret = readFile(keyFile);
  // Looks for the first 40 characters of the key file, so printing even the start of the secret
  // would be caught.
  EXPECT_EQ(made.out.find(secret.substr(0, 40)), std::string::npos) << "the secret is never printed";
  EXPECT_EQ(runProcess({kPublish, "keygen", "--out", keyFile.string()}).exitStatus, 1);
  EXPECT_EQ(readFile(keyFile), secret) << "an existing key is never replaced";

  ASSERT_EQ(build({"--launcher", kCli, "--sign-key", keyFile.string(), "--sequence", "42"}).exitStatus, 0);
  const auto verified = runProcess({kPublish, "verify", "--dist", out().string(), "--key", publicKey});
  EXPECT_EQ(verified.exitStatus, 0) << verified.err;
  EXPECT_NE(verified.out.find("release.linux.json: signed by "), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("sequence 42"), std::string::npos) << verified.out;

  const std::string otherKey =
      lastLine(runProcess({kPublish, "keygen", "--out", (dir_.path() / "other.key").string()}).out);
  // The distribution is intact and correctly signed, only not by the key asked for; a valid
  // signature from a stranger counts for nothing.
  const auto stranger = runProcess({kPublish, "verify", "--dist", out().string(), "--key", otherKey});
  EXPECT_EQ(stranger.exitStatus, 1);
  EXPECT_NE(stranger.err.find("a assinatura da distribuicao nao confere"), std::string::npos) << stranger.err;

  const std::string initPackage = packageOf("init.lua");
  const std::string package = readFile(out() / initPackage);
  // One byte more changes both the size and the digest of the package, while its manifest entry
  // stays as signed.
  writeFile(out() / initPackage, package + "x");
  const auto changedPackage = runProcess({kPublish, "verify", "--dist", out().string(), "--key", publicKey});
  EXPECT_EQ(changedPackage.exitStatus, 1);
  EXPECT_NE(changedPackage.err.find("package " + initPackage + " does not match its manifest entry"), std::string::npos)
      << changedPackage.err;
  // Put back before the next damage, so that each failure below has a single cause.
  writeFile(out() / initPackage, package);
  // The second name of a manifest's bytes and the compressed copies must hold the same bytes.
  const std::string signedClient = readFile(out() / "client.linux.json");
  // The name is worked out from the digest of the manifest's bytes, so the same content can be
  // fetched under a name that changes with it.
  const std::string addressed = contentAddressedName(sha256Of(signedClient));
  ASSERT_EQ(readFile(out() / addressed), signedClient);
  const struct {
    std::string file, error;
  } damaged[] = {
      {addressed, addressed + " does not hold the signed client.linux.json"},
      {addressed + ".gz", addressed + ".gz does not hold the same bytes as client.linux.json"},
      {"client.linux.json.gz", "client.linux.json.gz does not hold the same bytes as client.linux.json"},
      {"release.linux.json.gz", "release.linux.json.gz does not hold the same bytes as release.linux.json"},
  };
  for (const auto& [file, error] : damaged) {
    const std::string kept = readFile(out() / file);
    // Half of the file is cut away: a manifest copy then has other bytes, and a compressed copy no
    // longer unpacks to the whole document.
    writeFile(out() / file, kept.substr(0, kept.size() / 2));
    const auto refused = runProcess({kPublish, "verify", "--dist", out().string(), "--key", publicKey});
    EXPECT_EQ(refused.exitStatus, 1) << file;
    EXPECT_NE(refused.err.find(error), std::string::npos) << refused.err;
    writeFile(out() / file, kept);
  }
  // A space at the end leaves the JSON's meaning as it was. It is refused all the same, because
  // the statement vouches for exact bytes and not for what they parse to.
  writeFile(out() / "client.linux.json", readFile(out() / "client.linux.json") + " ");
  const auto changedManifest = runProcess({kPublish, "verify", "--dist", out().string(), "--key", publicKey});
  EXPECT_EQ(changedManifest.exitStatus, 1);
  EXPECT_NE(changedManifest.err.find("o arquivo client.linux.json nao confere"), std::string::npos)
      << changedManifest.err;

  // A release of one product is refused by the checks of another, as the launcher of another refuses it.
  const auto otherProduct =
      runProcess({kPublish, "verify", "--dist", out().string(), "--key", publicKey, "--product", "zentarvik-beta"});
  EXPECT_EQ(otherProduct.exitStatus, 1);
  EXPECT_NE(otherProduct.err.find("a distribuicao publicada e de outro produto (\"zentarviklauncher\")"),
            std::string::npos)
      << otherProduct.err;
  // A malformed product name or public key is a mistake in the command line, status 2; a key file
  // that can't be found is a failure of the run, status 1.
  EXPECT_EQ(build({"--sign-key", keyFile.string(), "--product", "Not A Name"}).exitStatus, 2);
  EXPECT_EQ(runProcess({kPublish, "verify", "--dist", out().string(), "--key", "short"}).exitStatus, 2);
  EXPECT_EQ(build({"--sign-key", (dir_.path() / "missing.key").string()}).exitStatus, 1);
}

// A signed release's sequence only rises; the same one again is for a
// rebuild of the very content it signed, and keeps its statement as it is.
TEST_F(Publish, ASequenceOnlyRisesAndIsReusedOnlyForTheSameContent) {
  const std::string key = TEST_RELEASE_SECRET_KEY;
  ASSERT_EQ(build({"--sign-key", key, "--sequence", "42"}).exitStatus, 0);
  const std::string statement = readFile(out() / "release.linux.json");
  // The same number is refused just like a lower one, even though the content hasn't changed:
  // using it again has to be asked for with --sequence-reuse.
  for (const char* lower : {"42", "41"}) {
    const auto refused = build({"--sign-key", key, "--sequence", lower});
    EXPECT_EQ(refused.exitStatus, 1) << lower;
    EXPECT_NE(refused.err.find(std::string("--sequence ") + lower + " is not greater than 42"), std::string::npos)
        << refused.err;
    // A refused build must leave the signed statement as it was, byte for byte, or the
    // distribution in out() would no longer verify.
    EXPECT_EQ(readFile(out() / "release.linux.json"), statement);
  }
  // No number is given: the sequence is that of the statement already in out().
  const auto rebuilt = build({"--sign-key", key, "--sequence-reuse"});
  EXPECT_EQ(rebuilt.exitStatus, 0) << rebuilt.err;
  EXPECT_EQ(readFile(out() / "release.linux.json"), statement) << "the statement signed for that content, unchanged";
  writeFile(client() / "init.lua", "print('changed')\n");
  // The same sequence can't stand for two contents, so a changed init.lua, which changes the
  // client manifest, ends the reuse.
  const auto changed = build({"--sign-key", key, "--sequence-reuse"});
  EXPECT_EQ(changed.exitStatus, 1);
  EXPECT_NE(changed.err.find("--sequence-reuse: client.linux.json differs from the release signed with sequence 42"),
            std::string::npos)
      << changed.err;
  EXPECT_EQ(readFile(out() / "release.linux.json"), statement);
  // The changed content is accepted under a higher number and gets a statement of its own.
  EXPECT_EQ(build({"--sign-key", key, "--sequence", "43"}).exitStatus, 0);
  EXPECT_NE(readFile(out() / "release.linux.json"), statement);
}

// launcher-publish push to the folder a server serves: new content-named
// files first, the documents after them, the statement last, and what
// neither this release nor the one before names removed only after it; a
// player installs and updates from the folder, and an interrupted push
// finishes when run again.
TEST_F(Publish, APushPutsEachReleaseInTheOrderPlayersNeed) {
  const std::filesystem::path served = dir_.path() / "served";
  const auto push = [&](std::vector<std::string> extra = {}) {
    // Pushes whatever out() holds at the moment, so each release is built first and pushed after.
    std::vector<std::string> argv = {kPublish, "push", "--dist", out().string(), "--to", served.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProcess(argv);
  };
  const std::string key = TEST_RELEASE_SECRET_KEY;
  ASSERT_EQ(build({"--sign-key", key, "--sequence", "1", "--revision", "1"}).exitStatus, 0);
  const auto first = push();
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  // The old versions in history serve to make and check patches; players get the packages and
  // patches, so the folder isn't pushed.
  EXPECT_FALSE(std::filesystem::exists(served / "history")) << "the publisher's history stays with it";
  EXPECT_EQ(readFile(served / "release.linux.json"), readFile(out() / "release.linux.json"));
  BackgroundProcess server({kPublish, "serve", served.string(), "--port", "0"});
  const std::string baseUrl = servedUrl(server);
  test::TempHome home;
  writeFile(home.configFolder() / "config.toml", "base_url = '" + baseUrl + "'\ndev = true\n");
  // Installs release 1, so that the update further down starts from a real earlier version.
  const auto installed = runProcess({kCliTrustingTestKey, "update"});
  ASSERT_EQ(installed.exitStatus, 0) << installed.err;
  // Taken now because packageOf reads the manifests in out(), which the next build replaces.
  const std::string releaseOnePackage = packageOf("data/things/big.dat");

  // Release 2: a changed file, its patch from release 1.
  writeFile(assets() / "data/things/big.dat", std::string(300'000, 'd') + "new end");
  ASSERT_EQ(build({"--sign-key", key, "--sequence", "2", "--revision", "2"}).exitStatus, 0);
  // Lists the steps without taking them; the order of a push is checked on this list, one step to
  // a line.
  const auto plan = push({"--dry-run"});
  ASSERT_EQ(plan.exitStatus, 0) << plan.err;
  EXPECT_NE(readFile(served / "release.linux.json"), readFile(out() / "release.linux.json"))
      << "a dry run changes nothing";
  std::vector<std::string> lines;
  for (size_t start = 0; start < plan.out.size();) {
    const size_t end = plan.out.find('\n', start);
    lines.push_back(plan.out.substr(start, end - start));
    start = end + 1;
  }
  // The position of a step in the plan, or lines.size() when it isn't there. A missing step thus
  // counts as later than all the others, and fails where it is expected to come before one that is
  // present.
  const auto at = [&](const std::string& line) {
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  };
  const size_t statement = at("put release.linux.json");
  ASSERT_LT(statement, lines.size()) << plan.out;
  // The statement goes last since it vouches for the others: a player who reads the new one must
  // find the manifests it names already there. The compressed client manifest goes ahead of the
  // plain one.
  EXPECT_LT(at("put assets.linux.json"), at("put client.linux.json")) << plan.out;
  EXPECT_LT(at("put client.linux.json"), statement) << plan.out;
  EXPECT_LT(at("put client.linux.json.gz"), at("put client.linux.json")) << plan.out;
  size_t contentNamed = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool named = lines[i].starts_with("put packages/") || lines[i].starts_with("put patches/") ||
                       lines[i].starts_with("put manifests/");
    if (named) {
      ++contentNamed;
      // The compressed assets manifest stands for the start of the documents: what a document
      // names must be on the server before it.
      EXPECT_LT(i, at("put assets.linux.json.gz")) << lines[i] << " after a document that names it";
    }
    if (lines[i].starts_with("remove ")) {
      // Until the new statement is up, players still follow the old release, so nothing it needs
      // may go before then.
      EXPECT_GT(i, statement) << lines[i];
    }
  }
  EXPECT_GE(contentNamed, 4u) << "the new package, its patch and both manifests by content: " << plan.out;
  EXPECT_NE(plan.out.find("put patches/data/things/big.dat."), std::string::npos) << plan.out;

  // Pushed, then interrupted after the content-named files as it were: run again, it finishes.
  ASSERT_EQ(push().exitStatus, 0);
  // Removing the statement and the client manifest from a finished push leaves the folder much as
  // if the push had stopped before its last steps.
  std::filesystem::remove(served / "release.linux.json");
  std::filesystem::remove(served / "client.linux.json");
  const auto again = push();
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  // The newline in the search keeps the compressed copy, client.linux.json.gz, from counting as
  // the manifest itself.
  EXPECT_NE(again.out.find("put client.linux.json\n"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("put packages/"), std::string::npos) << "what is there is not put again: " << again.out;
  const auto updated = runProcess({kCliTrustingTestKey, "update"});
  ASSERT_EQ(updated.exitStatus, 0) << updated.err;
  EXPECT_EQ(readFile(home.configFolder() / "data/things/big.dat"), std::string(300'000, 'd') + "new end");
  // A player who read release 1's manifests just before the push may still be downloading, so its
  // packages stay for one more release.
  EXPECT_TRUE(std::filesystem::exists(served / releaseOnePackage)) << "the release before's files stay";

  // Release 3: release 1's own package is named by neither, and goes.
  writeFile(assets() / "data/things/big.dat", std::string(300'000, 'd') + "third");
  ASSERT_EQ(build({"--sign-key", key, "--sequence", "3", "--revision", "3"}).exitStatus, 0);
  const auto third = push();
  ASSERT_EQ(third.exitStatus, 0) << third.err;
  // Now releases 3 and 2 are the ones that count, and neither names release 1's package of this
  // file.
  EXPECT_NE(third.out.find("remove " + releaseOnePackage), std::string::npos) << third.out;
  EXPECT_FALSE(std::filesystem::exists(served / releaseOnePackage));
  // Without an endpoint or a region there is no telling where the bucket is, so the push stops
  // with a message that names the options to give.
  const auto noStore = runProcess({kPublish, "push", "--dist", out().string(), "--to", "s3://bucket/dist"},
                                  {{"AWS_ACCESS_KEY_ID", std::nullopt}, {"AWS_SECRET_ACCESS_KEY", std::nullopt}});
  EXPECT_EQ(noStore.exitStatus, 1);
  EXPECT_NE(noStore.err.find("needs --endpoint URL or --region"), std::string::npos) << noStore.err;
  EXPECT_EQ(server.stop(SIGINT), 0);
}

// A build that trusts a key, through its command line and a real server.
TEST_F(Publish, ASignedDistributionInstallsAndAForgedOneChangesNothing) {
  ASSERT_EQ(build({"--sign-key", TEST_RELEASE_SECRET_KEY}).exitStatus, 0);
  BackgroundProcess server({kPublish, "serve", out().string(), "--port", "0"});
  const std::string baseUrl = servedUrl(server);
  ASSERT_FALSE(baseUrl.empty());
  test::TempHome home;
  writeFile(home.configFolder() / "config.toml", "base_url = '" + baseUrl + "'\n");
  const auto installed = runProcess({kCliTrustingTestKey, "update"});
  ASSERT_EQ(installed.exitStatus, 0) << installed.err;
  EXPECT_EQ(readFile(home.configFolder() / "init.lua"), "print('hello')\n");
  // The signature adds a statement beside the manifests and leaves their format alone, so a
  // launcher that checks no signature can still use them.
  EXPECT_EQ(runProcess({kCli, "verify"}).exitStatus, 0) << "a build without keys reads the same distribution";

  // The server's owner, without the key: a new file, published unsigned
  // over the signed release (whose statement stays), under the manifest's
  // fixed name and the name of the signed one's content.
  const std::string statement = readFile(out() / "release.linux.json");
  // Both the statement and this name must be taken before the unsigned build below, which writes
  // another client.linux.json.
  const std::string addressed = contentAddressedName(sha256Of(readFile(out() / "client.linux.json")));
  writeFile(client() / "init.lua", "print('owned')\n");
  ASSERT_EQ(build().exitStatus, 0);
  // Puts the genuine statement back: its signature is valid, but the manifest now served is not
  // the one it names.
  writeFile(out() / "release.linux.json", statement);
  // The forged manifest is put under the name made from the signed one's digest too, so a launcher
  // that trusted the name without hashing the bytes would take it.
  writeFile(out() / addressed, readFile(out() / "client.linux.json"));
  // The compressed copy still holds the signed bytes; with it gone, a launcher can't find the
  // genuine manifest under this name.
  std::filesystem::remove(out() / (addressed + ".gz"));
  // The installed player's cached copies are the signed ones: nothing is fetched, nothing changes.
  const auto kept = runProcess({kCliTrustingTestKey, "update"});
  // Status 0, because the cached manifests still match the signed statement and the installed
  // files match them.
  EXPECT_EQ(kept.exitStatus, 0) << kept.err;
  // A player without them is refused, and installs nothing.
  test::TempHome freshHome;
  writeFile(freshHome.configFolder() / "config.toml", "base_url = '" + baseUrl + "'\n");
  // Checking files is refused just as installing is: a comparison against a forged list would mean
  // nothing.
  for (const char* command : {"update", "verify"}) {
    const auto refused = runProcess({kCliTrustingTestKey, command});
    EXPECT_EQ(refused.exitStatus, 1) << command;
    EXPECT_EQ(refused.err, "o arquivo client.linux.json nao confere com a distribuicao assinada\n") << command;
  }
  EXPECT_EQ(readFile(home.configFolder() / "init.lua"), "print('hello')\n");
  EXPECT_FALSE(std::filesystem::exists(freshHome.configFolder() / "init.lua"));
  // The refusal comes before any package is fetched, so not even the folder for files in progress
  // is made.
  EXPECT_FALSE(std::filesystem::exists(freshHome.configFolder() / ".launcher-update/staging"));
  EXPECT_NE(readFile(freshHome.cacheFolder() / "launcher.log").find("Manifest client.linux.json refused"),
            std::string::npos);
  EXPECT_EQ(server.stop(SIGINT), 0);
}

// The URL of a name that holds spaces, "%", "?", "#" or UTF-8 letters is
// percent-encoded; any static server decodes it back to the published file.
TEST_F(Publish, NamesThatNeedEscapingInstallFromAnyStaticServer) {
  // Left as they are in a URL, "?" would start a query and "#" a fragment, cutting the path short,
  // and "%" would be read as the start of an escape.
  const std::vector<std::string> names = {"data/sub dir/a b.txt", "data/100%.txt", "data/q?.txt", "data/mapa#1.otbm",
                                          "data/S\xc3\xa3o Paulo/\xc3\xa7.txt"};
  for (const std::string& name : names) writeFile(assets() / name, "content of " + name);
  ASSERT_EQ(build().exitStatus, 0);
  // Python's server knows nothing of the publisher, so names that work with it don't rely on how
  // the publisher's own server decodes them. The -u turns off buffering; without it the line with
  // the port could wait in the pipe unseen.
  const std::vector<std::vector<std::string>> servers = {
      {kPublish, "serve", out().string(), "--port", "0"},
      {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", out().string()},
  };
  for (const auto& command : servers) {
    BackgroundProcess server(command);
    const auto line = server.readLine();
    ASSERT_TRUE(line.has_value()) << command[0];
    std::smatch match;
    // The publisher's server prints the address with the port after a colon, Python's says "port"
    // and the number. Just one of the two groups matches, and the line after next picks that one.
    ASSERT_TRUE(std::regex_search(*line, match, std::regex(R"(127\.0\.0\.1:(\d+)|port (\d+))"))) << *line;
    const std::string port = match[1].matched ? match[1].str() : match[2].str();
    // A new home for each server, so the second one has to deliver all the files again and finds
    // none left by the first.
    test::TempHome home;
    writeFile(home.configFolder() / "config.toml", "base_url = 'http://127.0.0.1:" + port + "/'\n");
    const auto updated = runProcess({kCli, "update"});
    ASSERT_EQ(updated.exitStatus, 0) << command[0] << ": " << updated.err;
    for (const std::string& name : names) {
      EXPECT_EQ(readFile(home.configFolder() / name), "content of " + name) << command[0];
    }
    // Verify compares the installed files with the manifests once more, which also covers the
    // client's files that the loop above doesn't read.
    const auto verified = runProcess({kCli, "verify"});
    EXPECT_EQ(verified.exitStatus, 0) << command[0] << ": " << verified.out << verified.err;
  }
}

}  // namespace
}  // namespace launcher
