// Fetching, accepting and caching the manifests against a real server.

#include <gtest/gtest.h>

#include <thread>

#include "support/manifest_names.h"
#include "support/scripted_server.h"
#include "support/test_app.h"
// The transport's own words for its failures: each build's tests have theirs.
#include "integration/core/transport_texts.h"

namespace launcher {
namespace {

using test::Answer;
using test::readFile;
using test::ScriptedServer;
using test::TestApp;
using test::writeFile;

// Builds the smallest client manifest the tests use. The revision goes in as a bare JSON number
// and the version as a quoted string. The same arguments give the same text, so tests compare a
// cached file with a second call byte for byte.
std::string clientDocument(int revision, const std::string& version) {
  return R"({"revision":)" + std::to_string(revision) + R"(,"version":")" + version +
         R"(","executable":"bin/otclient","files":[{"localfile":"bin/otclient","unpackedhash":"x"}]})";
}
const std::string kAssets = R"({"version":1,"files":[{"localfile":"data/a","unpackedhash":"y"}]})";

// Picks out names by substring, so both "client.json.previous" and "client.json.tmp-1" count. The
// directory has to exist, because the iterator throws otherwise, and names come in no fixed order:
// a test expecting more than one would have to sort them.
std::vector<std::string> leftovers(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".previous") != std::string::npos || name.find(".tmp-") != std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

// Every test gets its own server and its own app. The app's base URL comes from the server, so
// server_ must stay declared before app_. The answers are set after both are built, which leaves a
// test free to replace them before its first refresh.
class ManifestRefresh : public testing::Test {
 protected:
  ManifestRefresh() {
    server_.set("/dist/" + test::kClientManifest, clientDocument(7, "1.0"));
    server_.set("/dist/" + test::kAssetsManifest, kAssets);
  }
  std::filesystem::path cached(const std::string& name) const { return app_.appDirectory() / name; }

  ScriptedServer server_;
  TestApp app_{server_.url("/dist/")};
};

TEST_F(ManifestRefresh, SuccessCachesExactBodiesAndSwapsTheSnapshot) {
  // Revision 0 stands for "nothing fetched yet"; later tests rely on it too.
  EXPECT_EQ(app_->installer().manifests()->client.revision, 0);
  writeFile(cached("client.json.previous"), "stale from an earlier run");
  writeFile(cached("client.json"), "the copy before");

  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  EXPECT_EQ(readFile(cached("client.json")), clientDocument(7, "1.0"));
  EXPECT_EQ(readFile(cached("assets.json")), kAssets);
  EXPECT_TRUE(leftovers(app_.appDirectory()).empty());
  EXPECT_EQ(app_->installer().manifests()->client.revision, 7);
  EXPECT_EQ(app_->installer().manifests()->assets.files.size(), 1u);
  EXPECT_NE(app_.log().find("msg=\"Downloading manifest " + server_.url("/dist/" + test::kClientManifest) + "\""),
            std::string::npos);
  // The whole request list is compared, so this also fixes the order, client before assets, and
  // rules out a second try or an extra request.
  EXPECT_EQ(server_.requests(),
            (std::vector<std::string>{"/dist/" + test::kClientManifest, "/dist/" + test::kAssetsManifest}));
}

TEST_F(ManifestRefresh, FailuresNameTheDocumentAndChangeNothing) {
  // This refresh only provides a valid cached client document, at revision 7. The cases below
  // plant it in fresh apps whose server offers revision 8, so any write to the cache would show.
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  const std::string cachedClient = readFile(cached("client.json"));

  struct Case {
    std::string label;
    std::string path;
    Answer answer;
    std::string message;
  };
  // One byte over 64 MiB, 67,108,865 in all. With no length announced, the limit has to be noticed
  // while the body is being read, which is why this case expects the "ler" message and not the
  // "baixar" one.
  Answer tooLarge(200, std::string(64 * 1024 * 1024 + 1, ' '));
  tooLarge.withoutContentLength = true;
  const Case cases[] = {
      {"404", "/dist/" + test::kClientManifest, Answer{404, "gone"},
       "nao foi possivel baixar " + test::kClientManifest + ": servidor respondeu 404 Not Found"},
      {"204", "/dist/" + test::kClientManifest, Answer{204, ""},
       "nao foi possivel baixar " + test::kClientManifest + ": servidor respondeu 204 No Content"},
      {"white space", "/dist/" + test::kClientManifest, Answer{200, " \r\n\t \n"},
       "manifesto " + test::kClientManifest + " recebido vazio"},
      {"empty", "/dist/" + test::kAssetsManifest, Answer{200, ""},
       "manifesto " + test::kAssetsManifest + " recebido vazio"},
      {"refused assets", "/dist/" + test::kAssetsManifest, Answer{200, R"({"files":[]})"},
       "manifesto " + test::kAssetsManifest + " invalido: lista de arquivos vazia"},
      {"invalid client", "/dist/" + test::kClientManifest, Answer{200, R"({"revision":"8"})"},
       "manifesto " + test::kClientManifest + " invalido: o campo revision deve ser um numero inteiro, nao texto"},
      {"too large", "/dist/" + test::kClientManifest, tooLarge,
       "nao foi possivel ler " + test::kClientManifest + ": o documento passa de 64 MB"},
  };
  for (const Case& c : cases) {
    ScriptedServer other;
    other.set("/dist/" + test::kClientManifest, clientDocument(8, "2.0"));
    other.set("/dist/" + test::kAssetsManifest, kAssets);
    // Set last so that it replaces one of the two good answers; the other document stays valid. In
    // the assets cases the client document is therefore acceptable, and still must not reach the
    // disk or the snapshot.
    other.set(c.path, c.answer);
    // A new app for each case, since the check for revision 0 below holds only where no refresh
    // has succeeded before.
    TestApp fresh(other.url("/dist/"));
    writeFile(fresh.appDirectory() / "client.json", cachedClient);

    const auto refreshed = fresh->installer().refreshManifests();
    ASSERT_FALSE(refreshed.has_value()) << c.label;
    EXPECT_EQ(refreshed.error().text(), c.message) << c.label;
    EXPECT_EQ(readFile(fresh.appDirectory() / "client.json"), cachedClient) << c.label;
    EXPECT_FALSE(std::filesystem::exists(fresh.appDirectory() / "assets.json")) << c.label;
    EXPECT_TRUE(leftovers(fresh.appDirectory()).empty()) << c.label;
    EXPECT_EQ(fresh->installer().manifests()->client.revision, 0) << c.label;
  }
}

// A disk with no room left: no file can be made.
class FullDisk : public ForwardingFileSystem {
 public:
  // Path and mode make no difference: opening to read fails as well as opening to write. Only this
  // call is overridden.
  Result<platform::File> openFile(const std::filesystem::path& path, platform::OpenMode, unsigned) override {
    return fail(systemError("open", path.string(), std::make_error_code(std::errc::no_space_on_device)));
  }
};

TEST_F(ManifestRefresh, ACopyThatCantBeSavedIsAWarningAndTheFetchedManifestsHold) {
  writeFile(cached("client.json"), "the copy before");
  FullDisk full;
  app_.useFileSystem(full);
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  EXPECT_EQ(app_->installer().manifests()->client.revision, 7);
  EXPECT_EQ(readFile(cached("client.json")), "the copy before");
  EXPECT_TRUE(leftovers(app_.appDirectory()).empty());
  for (const char* name : {"client.json", "assets.json"}) {
    EXPECT_NE(app_.log().find(std::string("level=warning msg=\"Could not keep the cached copy of ") + name),
              std::string::npos)
        << app_.log();
  }

  // The server still sends the same bytes and the app already holds revision 7 in memory. The file
  // must be written all the same, so a failed save may not be remembered as done.
  app_.useFileSystem(realFileSystem());
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  EXPECT_EQ(readFile(cached("client.json")), clientDocument(7, "1.0")) << "the next refresh tries again";
}

// A client manifest of over 4 MiB, which goes to a file as it arrives.
std::string largeClientDocument(int revision) {
  std::string files;
  // An entry takes about 110 bytes, so passing 6 MiB needs roughly 55,000 of them. The list is
  // never empty, which is why the closing text can start with a comma before the executable's own
  // entry.
  for (int i = 0; files.size() < 6 * 1024 * 1024; ++i) {
    if (i > 0) files += ',';
    files += R"({"localfile":"data/f)" + std::to_string(i) +
             R"(.dat","unpackedhash":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})";
  }
  return R"({"revision":)" + std::to_string(revision) + R"(,"version":"big","executable":"bin/otclient","files":[)" +
         files + R"(,{"localfile":"bin/otclient","unpackedhash":"x"}]})";
}

TEST_F(ManifestRefresh, ALargeManifestIsCachedWholeOrRefusedWithNothingLeftOnAnyDisk) {
  const std::string large = largeClientDocument(9);
  // Drops the final "]}": every entry is intact, but the array and the object are never closed, so
  // only a check of the whole body can refuse it.
  const std::string cut = large.substr(0, large.size() - 2);
  struct Case {
    const char* label;
    // A reference, so the table doesn't copy several megabytes per case; both strings must outlive
    // it.
    const std::string& body;
    bool fullDisk;
    bool accepted;
  };
  const Case cases[] = {
      {"kept", large, false, true},
      {"kept again", large, false, true},
      {"a full disk holds it in memory", large, true, true},
      {"a cut body", cut, false, false},
      {"a cut body on a full disk", cut, true, false},
  };
  // What a launcher killed half way through such a body left, and what another is writing now.
  writeFile(cached("client.json.tmp-1"), "abandoned");
  // Age is what sets this file apart from the ".tmp-2" one written just below. The hour-old one
  // has to be gone after the first case, while the recent one must survive them all.
  std::filesystem::last_write_time(cached("client.json.tmp-1"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  writeFile(cached("client.json.tmp-2"), "being written");
  FullDisk full;
  for (const Case& c : cases) {
    // Puts different bytes in the cache before each case, so "kept again" has to write the file
    // anew although the app already holds that same manifest.
    writeFile(cached("client.json"), "the copy before");
    server_.set("/dist/" + test::kClientManifest, c.body);
    if (c.fullDisk) app_.useFileSystem(full);
    const auto refreshed = app_->installer().refreshManifests();
    app_.useFileSystem(realFileSystem());
    EXPECT_EQ(refreshed.has_value(), c.accepted) << c.label;
    // Accepted and saved are separate outcomes: on a full disk the large manifest is accepted, yet
    // the earlier copy stays in place.
    const bool written = c.accepted && !c.fullDisk;
    EXPECT_EQ(readFile(cached("client.json")), written ? large : "the copy before") << c.label;
    // Refused cases are left out because the app still holds revision 9 from the earlier ones, so
    // the number would prove nothing.
    if (c.accepted) {
      EXPECT_EQ(app_->installer().manifests()->client.revision, 9) << c.label;
    }
    EXPECT_EQ(leftovers(app_.appDirectory()), std::vector<std::string>{"client.json.tmp-2"}) << c.label;
  }
}

TEST_F(ManifestRefresh, ACopyThatHoldsTheBytesAlreadyIsNotWrittenAgain) {
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  // Moved an hour back so that a rewrite would show as a newer time, even on a file system with
  // coarse timestamps. The full disk set below is a second check: an attempt to write would leave
  // a warning in the log.
  const auto before = std::filesystem::last_write_time(cached("client.json")) - std::chrono::hours(1);
  std::filesystem::last_write_time(cached("client.json"), before);
  FullDisk full;
  app_.useFileSystem(full);
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  EXPECT_EQ(std::filesystem::last_write_time(cached("client.json")), before);
  EXPECT_EQ(app_.log().find("Could not keep the cached copy"), std::string::npos) << app_.log();
}

TEST_F(ManifestRefresh, AFailedClientFetchNeverAsksForTheAssets) {
  server_.set("/dist/" + test::kClientManifest, Answer{500, ""});
  EXPECT_FALSE(app_->installer().refreshManifests().has_value());
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/dist/" + test::kClientManifest});
}

TEST_F(ManifestRefresh, TransportFailuresAndCutBodies) {
  TestApp unreachable("http://127.0.0.1:1/");
  const auto refused = unreachable->installer().refreshManifests();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text().starts_with("nao foi possivel baixar " + test::kClientManifest + ": "))
      << refused.error().text();
  EXPECT_NE(refused.error().logText().find(test::transport_texts::kCannotConnect), std::string::npos)
      << refused.error().logText();

  // An empty base URL leaves no host to connect to. It has to end in the same kind of error as a
  // refused connection.
  TestApp empty("");
  const auto malformed = empty->installer().refreshManifests();
  ASSERT_FALSE(malformed.has_value());
  EXPECT_TRUE(malformed.error().text().starts_with("nao foi possivel baixar " + test::kClientManifest + ": "))
      << malformed.error().text();

  Answer cut(200, clientDocument(9, "3.0"));
  // Ten bytes of this body are just {"revision, which is not complete JSON. The refresh therefore
  // fails even where the transport takes the cut for a normal end; only the wording differs, hence
  // the condition below.
  cut.cutAfter = 10;
  server_.set("/dist/" + test::kClientManifest, cut);
  const auto partial = app_->installer().refreshManifests();
  ASSERT_FALSE(partial.has_value());
  if (test::transport_texts::kSeesACutChunkedBody) {
    EXPECT_TRUE(partial.error().text().starts_with("nao foi possivel ler " + test::kClientManifest + ": "))
        << partial.error().text();
  }
}

TEST_F(ManifestRefresh, HashesInTheWholeUrlAreEscapedAndRedirectsFollowed) {
  ScriptedServer other;
  other.set("/a#b/" + test::kClientManifest, Answer{302, "", "/real/" + test::kClientManifest});
  other.set("/real/" + test::kClientManifest, clientDocument(3, "x"));
  other.set("/a#b/" + test::kAssetsManifest, kAssets);
  TestApp hashed(other.url("/a#b/"));
  ASSERT_TRUE(hashed->installer().refreshManifests().has_value());
  // A bare # would start a fragment and never be sent, so the requests must show %23. The assets
  // are asked for below the original base, not below the address the client document was
  // redirected to.
  EXPECT_EQ(other.requests(),
            (std::vector<std::string>{"/a%23b/" + test::kClientManifest, "/real/" + test::kClientManifest,
                                      "/a%23b/" + test::kAssetsManifest}));
}

TEST_F(ManifestRefresh, VersionAndRevisionRefreshAndKeepTheLastGoodValues) {
  // No refresh comes first: asking for the revision fetches the manifests by itself. After the 404
  // both values stay at those of the last good fetch, "2.0" and 8.
  EXPECT_EQ(app_->installer().revision(), 7);
  EXPECT_EQ(app_->installer().version(), "1.0");
  server_.set("/dist/" + test::kClientManifest, clientDocument(8, "2.0"));
  EXPECT_EQ(app_->installer().version(), "2.0");
  server_.set("/dist/" + test::kClientManifest, Answer{404, ""});
  EXPECT_EQ(app_->installer().version(), "2.0");
  EXPECT_EQ(app_->installer().revision(), 8);
}

TEST_F(ManifestRefresh, ConcurrentRefreshesAndReadersSeeWholePairs) {
  std::atomic<bool> stop{false};
  std::jthread reader([&] {
    while (!stop) {
      const auto snapshot = app_->installer().manifests();
      if (snapshot->client.revision != 0) {
        // Each document served here has its revision as its version text, so a snapshot mixing two
        // documents would fail. Revision 0 is skipped, as nothing has been fetched yet.
        ASSERT_EQ(snapshot->client.version, std::to_string(snapshot->client.revision));
      }
    }
  });
  std::vector<std::jthread> refreshers;
  for (int i = 0; i < 4; ++i) {
    refreshers.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        // Each thread has ten numbers of its own: thread 0 uses 100 to 109, thread 3 uses 130 to
        // 139. Threads may still fetch each other's documents, so the last revision can't be
        // predicted.
        const int revision = 100 + i * 10 + round;
        server_.set("/dist/" + test::kClientManifest, clientDocument(revision, std::to_string(revision)));
        (void)app_->installer().refreshManifests();
      }
    });
  }
  // Destroying the threads joins them, so all refreshes are over before the reader is told to
  // stop. The reader watches only this flag; without it, its own join would never return.
  refreshers.clear();
  stop = true;
  EXPECT_TRUE(leftovers(app_.appDirectory()).empty());
  // Whichever refresh came last, the file and the snapshot must come from the same one.
  EXPECT_EQ(readFile(cached("client.json")),
            clientDocument(static_cast<int>(app_->installer().manifests()->client.revision),
                           std::to_string(app_->installer().manifests()->client.revision)));
}

}  // namespace
}  // namespace launcher
