// Updates from a signed distribution: what a build that trusts a key
// installs, and every forged, stale or mixed release it refuses with nothing
// written.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "build_settings.h"
#include "core/own_files.h"
#include "core/release_statement.h"
#include "core/release_verifier.h"
#include "core/utc_time.h"
#include "integration/app/installer/install_fixture.h"
#include "tools/publish/release_signing.h"

namespace launcher {
namespace {

using publish::SecretKey;
using test::Answer;
using test::FileContents;
using test::Install;
using test::installedAs;
using test::numberedFiles;
using test::readFile;
using test::TestApp;

// The seed is 32 copies of `fill`, so equal fills give the same key pair on each call. That lets
// the build's trusted key and the publisher's signing key be made separately and still match.
SecretKey keyOf(uint8_t fill) {
  std::array<uint8_t, 32> seed{};
  seed.fill(fill);
  return SecretKey::fromSeed(seed);
}

// Built from the same system word that statementOfSite puts in `os`, so the name asked for and the
// statement's content agree on whatever system runs the tests.
const std::string kStatementName = releaseStatementName(platform::osWord());

// Starts each test with a build that trusts one key and a site holding release 1 at sequence 100,
// signed with that key. Tests then change the site, or the server's answers laid over it, and run
// the installer.
class SignedInstall : public test::Install {
 protected:
  // The base is constructed before `publisher_` exists, so the lambda derives the key again from
  // the seed instead of reading the member.
  SignedInstall() : Install([](AppSetup& setup) { setup.trustedKeys = {keyOf(kPublisherSeed).publicKey()}; }) {
    // Only the address is handed over. Key and sequence are set before publish, which signs the
    // statement with them.
    dist_.signKey = &publisher_;
    dist_.sequence = 100;
    dist_.publish(client_, assets_);
  }

  // A statement over the manifests the site holds now, changed, signed by `key`.
  std::string statementOfSite(const std::function<void(ReleaseStatement&)>& change, const SecretKey& key) const {
    // Every field starts out acceptable, so a case that changes one field is refused for that
    // field and nothing else.
    ReleaseStatement statement;
    statement.product = build::kProduct;
    statement.os = std::string(platform::osWord());
    statement.sequence = 100;
    // Issued a minute ago and valid for a day (86400 s), so the clock falls inside the window
    // during the run.
    statement.issued = utcNow() - 60;
    statement.expires = utcNow() + 86400;
    // Sizes and hashes come from the site's files on disk, not from answers set on the server. A
    // test that alters a manifest must write it to the site before calling this.
    for (const std::string& name : {test::kClientManifest, test::kAssetsManifest}) {
      const std::string bytes = readFile(dist_.site() / name);
      statement.files[name] = FileFact{static_cast<int64_t>(bytes.size()), sha256Of(bytes), ""};
    }
    // Runs after all the defaults are filled in, so it can override any of them, and before
    // rendering, so the signature covers the change.
    change(statement);
    // Rendered once: the bytes signed are the very bytes the document carries. A second rendering
    // could differ and spoil the signature.
    const std::string bytes = renderStatement(statement);
    return renderStatementDocument(bytes, {key.sign(bytes)});
  }

  // What a refused run must leave as it was.
  struct Snapshot {
    std::string cachedClient;
    std::string record;
  };
  Snapshot snapshot() const {
    // Reads both files anew on each call, so a snapshot taken before a run can be compared with
    // one taken after it.
    return {readFile(folder() / "client.json"), readFile(folder() / own::kAcceptedReleaseFile)};
  }

  // A compile-time constant, so the constructor's lambda can use it before the object's own
  // members are initialised.
  static constexpr uint8_t kPublisherSeed = 7;
  const SecretKey publisher_ = keyOf(kPublisherSeed);
  // A working key whose public half the build is never given: its signatures are well formed but
  // come from outside the trusted set.
  const SecretKey stranger_ = keyOf(8);
};

TEST_F(SignedInstall, ASignedReleaseInstallsAndIsRemembered) {
  ASSERT_TRUE(runToEnd().has_value()) << app_.log();
  EXPECT_TRUE(installedAs(folder(), everything()));
  EXPECT_NE(readFile(folder() / own::kAcceptedReleaseFile).find("\"sequence\":100"), std::string::npos);
  EXPECT_EQ(test::countOf(app_.log(), "Release statement " + kStatementName + " accepted: sequence 100"), 1u);
}

// Release 1 is installed once, then each case changes what the server offers, runs the installer,
// and compares error, files, cached manifest and record with the state before. The site is put
// back after each case, so the cases don't depend on their order.
TEST_F(SignedInstall, EveryForgedStaleOrMixedReleaseIsRefusedWithNothingWritten) {
  ASSERT_TRUE(runToEnd().has_value()) << app_.log();
  // Taken while `client_` and `assets_` describe release 1. The cases publish `changedAssets`
  // without assigning it to `assets_`, so this stays the expected content throughout.
  const FileContents installed = everything();
  // Release 2 is what the attacker wants installed; its files differ from what is installed.
  const FileContents changedAssets = numberedFiles("data", 12, "v2-");
  struct Case {
    std::string label;
    // Called inside the loop, not while the table is built, so each case starts from the restored
    // site.
    std::function<void()> serve;
    std::string error;
  };
  // Release 1's documents are copied now because later publishes overwrite them on the site;
  // several cases serve them again.
  const std::string releaseOne = readFile(dist_.site() / kStatementName);
  const std::string clientOne = readFile(dist_.site() / test::kClientManifest);
  const std::string assetsOne = readFile(dist_.site() / test::kAssetsManifest);
  // Puts changed manifests on the site without signing them, so the case supplies its own
  // statement. The key is set again afterwards, since the publish that restores the site needs it.
  const auto republishUnsigned = [&] {
    dist_.signKey = nullptr;
    dist_.publish(client_, changedAssets);
    dist_.signKey = &publisher_;
  };
  // The site's assets manifest with one field of its first entry emptied
  // (a hand-edited or foreign publisher's), signed over as it stands.
  const auto signedWithout = [&](const std::string& field, const std::string& emptied) {
    republishUnsigned();
    std::string manifest = readFile(dist_.site() / test::kAssetsManifest);
    // The opening quote is part of the search: `"packedhash": ` does not match inside
    // `"unpackedhash": `. The first hit belongs to the first entry.
    const size_t key = manifest.find("\"" + field + "\": ");
    // A value ends at its comma, or at the line's end when it is the last field. The separator
    // stays: `"packedsize": 123,` becomes `"packedsize": 0,`.
    const size_t end = manifest.find_first_of(",\n", key);
    manifest.replace(key, end - key, "\"" + field + "\": " + emptied);
    // Written before statementOfSite hashes the file, so hash and signature both fit the altered
    // manifest and only the check of its entries can refuse it.
    test::writeFile(dist_.site() / test::kAssetsManifest, manifest);
    dist_.server.set("/dist/" + kStatementName,
                     statementOfSite([](ReleaseStatement& s) { s.sequence = 200; }, publisher_));
  };
  // Taken from release 1's manifest, though the error concerns the changed one: the expected
  // message relies on both starting with the same path.
  const std::string firstEntry = readAssetsManifest(assetsOne)->files.front().localFile;
  const std::string uncheckable = "manifesto " + test::kAssetsManifest + " invalido: a entrada \"" + firstEntry +
                                  "\" nao traz os dois SHA-256 e o tamanho";
  const std::vector<Case> cases = {
      {"a signed entry without its packed hash", [&] { signedWithout("packedhash", "\"\""); }, uncheckable},
      {"a signed entry without its unpacked hash", [&] { signedWithout("unpackedhash", "\"\""); }, uncheckable},
      {"a signed entry of packed size 0", [&] { signedWithout("packedsize", "0"); }, uncheckable},
      {"a manifest with its entries re-hashed, under both its names, to a player without the cached copy",
       [&] {
         republishUnsigned();
         dist_.server.set("/dist/" + kStatementName, releaseOne);
         // The changed manifest answers at the address derived from release 1's hash, so a
         // launcher that trusted the name without hashing the content would take it.
         dist_.server.set("/dist/" + contentAddressedName(sha256Of(assetsOne)),
                          readFile(dist_.site() / test::kAssetsManifest));
         // The statement names release 1's manifest, which the player already has. With the copy
         // in place nothing would be downloaded and the mismatch would not come up.
         std::filesystem::remove(folder() / own::kAssetsManifestCopy);
       },
       "o arquivo " + test::kAssetsManifest + " nao confere com a distribuicao assinada"},
      {"a release signed by a key the build does not trust",
       [&] {
         republishUnsigned();
         // Sequence 200 is above the recorded 100, so the signer is the only thing wrong.
         dist_.server.set("/dist/" + kStatementName,
                          statementOfSite([](ReleaseStatement& s) { s.sequence = 200; }, stranger_));
       },
       "a assinatura da distribuicao nao confere"},
      {"a bit of the signature flipped",
       [&] {
         dist_.sequence = 200;
         dist_.publish(client_, changedAssets, 2);
         std::string document = readFile(dist_.site() / kStatementName);
         // The 8 skips `"sig": "`, leaving the index at the first character of the signature.
         const size_t signature = document.find("\"sig\": \"") + 8;
         // The character becomes A, or B if it was A already, so it is sure to change and is still
         // valid base64. The failure therefore comes from verifying the signature, not from
         // decoding it.
         document[signature + 5] = document[signature + 5] == 'A' ? 'B' : 'A';
         dist_.server.set("/dist/" + kStatementName, document);
       },
       "a assinatura da distribuicao nao confere"},
      {"no statement (404)",
       [&] {
         republishUnsigned();
         // A missing statement fails the run; a build with a key does not fall back to the
         // unsigned manifests.
         dist_.server.set("/dist/" + kStatementName, Answer(404, "not found"));
       },
       "nao foi possivel baixar " + kStatementName + ": servidor respondeu 404 Not Found"},
      {"a statement of 70 KiB", [&] { dist_.server.set("/dist/" + kStatementName, std::string(70 * 1024, ' ')); },
       "nao foi possivel ler " + kStatementName + ": o documento passa de 64 KB"},
      {"malformed base64",
       [&] { dist_.server.set("/dist/" + kStatementName, R"({"statement": "%%%", "signatures": []})"); },
       "a declaracao da distribuicao esta malformada"},
      {"another product's release (a test channel) signed with the same key, of a higher sequence",
       [&] {
         dist_.server.set("/dist/" + kStatementName, statementOfSite(
                                                         [](ReleaseStatement& s) {
                                                           s.product = "zentarviklauncher-test";
                                                           // Well above the recorded 100, so the product is
                                                           // what refuses it, not its age.
                                                           s.sequence = 900;
                                                         },
                                                         publisher_));
       },
       "a distribuicao publicada e de outro produto (\"zentarviklauncher-test\")"},
      {"a statement for the other system",
       [&] {
         dist_.server.set("/dist/" + kStatementName,
                          statementOfSite([](ReleaseStatement& s) { s.os = "beos"; }, publisher_));
       },
       "a distribuicao publicada e para outro sistema (\"beos\")"},
      {"an expired statement",
       [&] {
         dist_.server.set("/dist/" + kStatementName, statementOfSite(
                                                         [](ReleaseStatement& s) {
                                                           // A fixed past instant lets the expected message be
                                                           // written out in full.
                                                           s.expires = *parseUtcTime("2026-01-01T00:00:00Z");
                                                           // Moved along with the expiry, so the statement is
                                                           // still issued before it expires.
                                                           s.issued = s.expires - 86400;
                                                         },
                                                         publisher_));
       },
       "a distribuicao publicada expirou em 2026-01-01T00:00:00Z"},
      {"an older release replayed",
       [&] {
         dist_.server.set("/dist/" + kStatementName,
                          statementOfSite([](ReleaseStatement& s) { s.sequence = 99; }, publisher_));
       },
       "o servidor publicou uma versao mais antiga que a instalada (sequencia 99 < 100)"},
      {"a valid statement of release 2 beside a manifest of release 1 under both names",
       [&] {
         dist_.sequence = 200;
         dist_.publish(client_, changedAssets, 2);
         // Read after the publish, because its hash gives the content-addressed name that release
         // 2's statement leads to.
         const std::string clientTwo = readFile(dist_.site() / test::kClientManifest);
         dist_.server.set("/dist/" + test::kClientManifest, clientOne);
         dist_.server.set("/dist/" + contentAddressedName(sha256Of(clientTwo)), clientOne);
       },
       "o arquivo " + test::kClientManifest + " nao confere com a distribuicao assinada"},
  };
  const Snapshot before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Answers set by the previous case live in the server, apart from the site's files, and would
    // otherwise cover the restored release.
    dist_.server.clearAnswers();
    c.serve();
    const auto run = runToEnd();
    // Stops the whole test: had a case been installed, the later ones would start from a different
    // installation.
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().text(), c.error);
    EXPECT_TRUE(installedAs(folder(), installed));
    EXPECT_FALSE(std::filesystem::exists(folder() / ".launcher-update/staging")) << "nothing staged";
    EXPECT_EQ(snapshot().cachedClient, before.cachedClient) << "the cached manifests are kept";
    EXPECT_EQ(snapshot().record, before.record);
    EXPECT_EQ(app_->installer().manifests()->assets.files.size(), assets_.size());
    // The site back at release 1 for the next case (a publisher refuses a
    // lower sequence beside a higher one's statement: the site starts over).
    std::filesystem::remove(dist_.site() / kStatementName);
    // Some cases leave the sequence at 200; it must be back at 100 before publishing.
    dist_.sequence = 100;
    dist_.publish(client_, assets_);
  }
  EXPECT_NE(app_.log().find("refused: a assinatura da distribuicao nao confere (release statement: no signature by a "
                            "trusted key verifies"),
            std::string::npos)
      << "the log says why in English";
}

// Nothing changed on the server: the statement names the manifests the
// player has cached, and it is all a start asks for.
TEST_F(SignedInstall, AnIdleStartAsksForTheStatementAlone) {
  ASSERT_TRUE(runToEnd().has_value()) << app_.log();
  // The request list keeps growing over both runs, so its length here marks where the second run
  // begins.
  const size_t before = dist_.server.requests().size();
  ASSERT_TRUE(runToEnd().has_value()) << app_.log();
  std::vector<std::string> asked = dist_.server.requests();
  asked.erase(asked.begin(), asked.begin() + static_cast<ptrdiff_t>(before));
  // Compares the whole list, so a request for a manifest or a package fails it too.
  EXPECT_EQ(asked, std::vector<std::string>{"/dist/" + kStatementName});
  EXPECT_EQ(test::countOf(app_.log(), "the one the release statement names"), 2u) << app_.log();
}

// A cache in front of the server that still holds the last release's
// manifests under their fixed names (an edge that keeps one a little
// longer) can't fail an update: the launcher asks for the names of their
// content, which no cache holds stale, and fetches nothing it has cached.
TEST_F(SignedInstall, AStaleFixedNameManifestBesideANewerStatementInstallsTheNewerRelease) {
  ASSERT_TRUE(runToEnd().has_value()) << app_.log();
  const std::string clientOne = readFile(dist_.site() / test::kClientManifest);
  const std::string assetsOne = readFile(dist_.site() / test::kAssetsManifest);
  assets_ = numberedFiles("data", 12, "v2-");
  dist_.sequence = 200;
  dist_.publish(client_, assets_, 2);
  // Only the fixed names are made stale. The content-addressed names still answer with release 2
  // from the site.
  dist_.server.set("/dist/" + test::kClientManifest, clientOne);
  dist_.server.set("/dist/" + test::kAssetsManifest, assetsOne);
  const size_t before = dist_.server.requests().size();
  ASSERT_TRUE(runToEnd().has_value()) << app_.log();
  EXPECT_TRUE(installedAs(folder(), everything()));
  std::vector<std::string> asked = dist_.server.requests();
  asked.erase(asked.begin(), asked.begin() + static_cast<ptrdiff_t>(before));
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/dist/" + test::kClientManifest), 0);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/dist/" + test::kAssetsManifest), 0);
  // After the run the cached copies are release 2's manifests, so hashing them gives the addresses
  // the launcher must have asked for.
  for (const std::string_view copy : {own::kClientManifestCopy, own::kAssetsManifestCopy}) {
    const std::string addressed = "/dist/" + contentAddressedName(sha256Of(readFile(folder() / copy)));
    EXPECT_EQ(std::count(asked.begin(), asked.end(), addressed), 1) << copy << ": asked for by its content, once";
  }
}

TEST_F(SignedInstall, ANewerReleaseIsInstalledAndAnOlderOneIsRefusedAfterIt) {
  ASSERT_TRUE(runToEnd().has_value());
  const std::string releaseOne = readFile(dist_.site() / kStatementName);
  const std::string clientOne = readFile(dist_.site() / test::kClientManifest);
  const std::string assetsOne = readFile(dist_.site() / test::kAssetsManifest);
  assets_ = numberedFiles("data", 12, "v2-");
  dist_.sequence = 200;
  dist_.publish(client_, assets_, 2);
  ASSERT_TRUE(runToEnd().has_value()) << app_.log();
  EXPECT_TRUE(installedAs(folder(), everything()));

  // The old release, whole and validly signed, served again.
  dist_.server.set("/dist/" + kStatementName, releaseOne);
  dist_.server.set("/dist/" + test::kClientManifest, clientOne);
  dist_.server.set("/dist/" + test::kAssetsManifest, assetsOne);
  // Refreshing is enough to meet the refusal; no update has to be started.
  const auto replayed = app_->installer().refreshManifests();
  ASSERT_FALSE(replayed.has_value());
  // The limit has moved with the record: 100, accepted by the first run, is now below the 200 left
  // by the second.
  EXPECT_EQ(replayed.error().text(),
            "o servidor publicou uma versao mais antiga que a instalada (sequencia 100 < 200)");
}

TEST_F(SignedInstall, AnUnreadableRecordCountsAsNoneSeenAndIsLogged) {
  test::writeFile(folder() / own::kAcceptedReleaseFile, "{ not json");
  ASSERT_TRUE(runToEnd().has_value()) << app_.log();
  EXPECT_NE(app_.log().find("Release record "), std::string::npos);
  // The run replaces the damaged record with a readable one, so the next start has a sequence to
  // compare with again.
  EXPECT_NE(readFile(folder() / own::kAcceptedReleaseFile).find("\"sequence\":100"), std::string::npos);
}

// Two processes on one installation (the window and launcher-cli) each
// accept a statement at once. Whichever order their steps interleave in,
// the record ends at the higher sequence, and the process holding the
// lower one learns that it was superseded. One verifier writes slowly, so
// that the other comes while it is between reading and writing the record.
TEST(ReleaseRecord, TwoProcessesAcceptingAtOnceNeverLeaveTheLowerSequence) {
  struct SlowRecordWrites : ForwardingFileSystem {
    Result<void> writeFile(const std::filesystem::path& path, std::span<const char> bytes,
                           unsigned permissions) override {
      // Sleeps before the real write, which holds the verifier between its read of the record and
      // the write.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return ForwardingFileSystem::writeFile(path, bytes, permissions);
    }
  };
  const auto statementOf = [](int64_t sequence) {
    ReleaseStatement statement;
    statement.product = build::kProduct;
    statement.sequence = sequence;
    statement.issued = utcNow() - 60;
    // Derived from the sequence, so the digest shows which statement the record came from.
    statement.digest = sha256Of(std::to_string(sequence));
    return statement;
  };
  // Both orders are tried: the higher sequence arriving second, then the higher one being written
  // slowly while the lower arrives.
  for (const auto& [slowSequence, fast] : {std::pair<int64_t, int64_t>{200, 300}, {300, 200}}) {
    const int64_t slow = slowSequence;  // a copy the thread's lambda can hold
    SCOPED_TRACE(std::to_string(slow) + " written slowly, " + std::to_string(fast) + " meanwhile");
    // A new folder for each round, so the second doesn't find the first one's record.
    test::TempDir dir;
    Logger logger(platform::File(), nullptr);
    SlowRecordWrites slowFiles;
    const TrustedKeys keys{keyOf(1).publicKey()};
    // The two verifiers share the path of the record but no state in memory, as two processes
    // would.
    ReleaseVerifier slowProcess(logger, keys, build::kProduct, dir.path() / own::kAcceptedReleaseFile, slowFiles);
    ReleaseVerifier fastProcess(logger, keys, build::kProduct, dir.path() / own::kAcceptedReleaseFile,
                                realFileSystem());
    Result<void> slowDone;
    std::thread first([&] { slowDone = slowProcess.remember(statementOf(slow)); });
    // The slow write lasts at least 300 ms, so after 100 ms the second verifier normally arrives
    // with that write still pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Result<void> fastDone = fastProcess.remember(statementOf(fast));
    // `slowDone` is written by the thread, so it may be read only after the join.
    first.join();
    // In the second round this verifier was only given 200, so an answer of 300 has to come from
    // the shared record.
    EXPECT_EQ(fastProcess.accepted().sequence, 300);
    EXPECT_EQ(*fastProcess.accepted().digest, sha256Of("300"));
    const Result<void>& lower = slow < fast ? slowDone : fastDone;
    const Result<void>& higher = slow < fast ? fastDone : slowDone;
    EXPECT_TRUE(higher.has_value());
    // Checked only when 300 is the slow one. In the other round 200 may be recorded before 300
    // arrives and rightly succeed, so its result is left open.
    if (slow > fast) {
      ASSERT_FALSE(lower.has_value()) << "the lower one, compared after the higher was written, is refused";
      EXPECT_EQ(lower.error().text(),
                "o servidor publicou uma versao mais antiga que a instalada (sequencia 200 < 300)");
    }
  }
}

// A build that trusts no key asks for no statement and installs as before.
TEST_F(Install, ABuildWithoutKeysNeverAsksForAStatement) {
  // Content that could not pass as a statement, so reading it would show up as a failed run.
  dist_.server.set("/dist/" + kStatementName, "garbage");
  ASSERT_TRUE(runToEnd().has_value());
  for (const std::string& request : dist_.server.requests()) {
    EXPECT_EQ(request.find("release."), std::string::npos) << request;
  }
  EXPECT_FALSE(std::filesystem::exists(folder() / own::kAcceptedReleaseFile));
}

}  // namespace
}  // namespace launcher
