// Comparing an installation on disk with the manifests.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/bound_methods.h"
#include "app/json_args.h"
#include "base/path_text.h"
#include "base/quote.h"
#include "core/paths.h"
#include "support/manifest_names.h"
#include "support/scripted_server.h"
#include "support/test_app.h"
#include "support/text.h"
#include "support/wait.h"

namespace launcher {
namespace {

using test::ScriptedServer;
using test::TestApp;
using test::writeFile;

// Checks how the installer decides which files differ from the published lists. A scripted server
// holds the two manifests, files are written straight into the app's folder, and the tests then
// ask filesToUpdate() or needsUpdate(). The first compares against the manifests last refreshed,
// while the second fetches them itself unless a startup check has an answer ready. Most entries
// expect the content "hello" through this hash, so any other content counts as changed.
const std::string kHelloHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";  // "hello"

// The path goes through Json so that backslashes and quotes are escaped, while the hash is pasted
// in as it stands. The size is 999 although "hello" has 5 bytes, and matching files still pass, so
// the comparison does not rest on the size.
std::string entry(const std::string& path, const std::string& hash) {
  return R"({"localfile":)" + Json(path).dump() + R"(,"unpackedhash":")" + hash + R"(","unpackedsize":999})";
}

// Sorts the paths so that the tests do not depend on the order of the answer, and keeps duplicates
// so that a path listed twice would show. A failed result is reported and then treated as an empty
// list, so the caller's comparison can still run.
std::vector<std::string> sortedPaths(const Result<std::vector<ManifestEntry>>& files) {
  EXPECT_TRUE(files.has_value()) << files.error().text();
  std::vector<std::string> paths;
  for (const ManifestEntry& file : files.value_or(std::vector<ManifestEntry>{})) paths.push_back(file.localFile);
  std::sort(paths.begin(), paths.end());
  return paths;
}

class Verification : public testing::Test {
 protected:
  // Replaces both manifests on the server, assets first and client second. The app sees the change
  // only when it next refreshes.
  void publish(const std::vector<std::string>& assets, const std::vector<std::string>& client) {
    const auto join = [](const std::vector<std::string>& entries) {
      std::string list;
      // The comma goes before each entry except the first, so an empty list still gives valid
      // JSON.
      for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
      return list;
    };
    server_.set("/" + test::kClientManifest, R"({"executable":"bin/otclient","files":[)" + join(client) + "]}");
    server_.set("/" + test::kAssetsManifest, R"({"files":[)" + join(assets) + "]}");
  }
  void install(const std::string& path, const std::string& content) { writeFile(app_.appDirectory() / path, content); }

  // Declared before app_ because the app is built from this server's address; in the reverse order
  // of destruction, the app goes first.
  ScriptedServer server_;
  TestApp app_{server_.url("/")};
};

// Eight asset entries and two client entries give six paths to update. "data/same", "data/upper"
// and "bin/otclient" match, the hash being compared without regard to case, and "data/changed" is
// in both lists but is reported once.
TEST_F(Verification, ListsMissingChangedUnreadableAndUnsafeEntriesEachPathOnce) {
  publish({entry("data/same", kHelloHash), entry("data/changed", kHelloHash), entry("data/missing", kHelloHash),
           entry("data/upper", test::upperCase(kHelloHash)), entry("data/folder", kHelloHash),
           entry("../outside.txt", kHelloHash), entry("", kHelloHash), entry("data/empty-hash", "")},
          {entry("bin/otclient", kHelloHash), entry("data/changed", kHelloHash)});
  install("data/same", "hello");
  install("data/changed", "hello, world");
  install("data/upper", "hello");
  // The file exists and holds "hello", yet it is still listed: a blank hash can't confirm any
  // content.
  install("data/empty-hash", "hello");
  install("bin/otclient", "hello");
  std::filesystem::create_directories(app_.appDirectory() / "data/folder");
  // This file has the very content its entry asks for, so its presence in the answer shows that a
  // path leading out of the folder is listed without being read.
  writeFile(app_->installer().appDirectory().parent_path() / "outside.txt", "hello");

  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  EXPECT_EQ(sortedPaths(app_->installer().filesToUpdate()),
            (std::vector<std::string>{"", "../outside.txt", "data/changed", "data/empty-hash", "data/folder",
                                      "data/missing"}));

  const std::string log = app_.log();
  // The log's message as the logger writes it: quoted, with the system's separators.
  const auto logged = [&](std::string_view level, const std::string& before, const char* relative,
                          const std::string& after) {
    return "level=" + std::string(level) +
           " msg=" + quoteText(before + pathText((app_.appDirectory() / relative).make_preferred()) + after);
  };
  EXPECT_NE(log.find(logged("info", "File ", "data/missing", " does not exist")), std::string::npos) << log;
  const std::string changed = logged("info", "File ", "data/changed", " has changed (local: ");
  // Cuts off the closing quote that quoteText() added, because in the log the message goes on with
  // the hashes.
  EXPECT_NE(log.find(changed.substr(0, changed.size() - 1)), std::string::npos) << log;
  // What reading a folder says is the system's own; the line names the folder.
  const std::string folder = quoteText(pathText((app_.appDirectory() / "data/folder").make_preferred()));
  // The position is kept so that the folder's name is looked for from this error onwards and not
  // in earlier lines.
  const size_t unread = log.find("level=error msg=\"Error reading local file: ");
  ASSERT_NE(unread, std::string::npos) << log;
  // The path stands inside a longer quoted message, so its own quotes are removed from both ends
  // before the search.
  EXPECT_NE(log.find(folder.substr(1, folder.size() - 2), unread), std::string::npos) << log;
  EXPECT_EQ(log.find("outside.txt does not exist"), std::string::npos) << "an unsafe path is never examined";
}

TEST_F(Verification, NeedsUpdateAnswersFromTheFreshManifests) {
  publish({entry("data/a", kHelloHash)}, {entry("bin/otclient", kHelloHash)});
  // No refresh comes first: needsUpdate() fetches the manifests itself. Comparing with a plain
  // bool also fails if the result holds an error.
  EXPECT_EQ(app_->installer().needsUpdate(), true);
  install("data/a", "hello");
  install("bin/otclient", "hello");
  EXPECT_EQ(app_->installer().needsUpdate(), false);
  EXPECT_EQ(app_->lastError().text(), "");
}

TEST_F(Verification, NeedsUpdateRecordsARefreshFailureAndKeepsIt) {
  publish({entry("data/a", kHelloHash)}, {entry("bin/otclient", kHelloHash)});
  // With no answer set for the path, the server replies 404, which fails the refresh.
  server_.remove("/" + test::kClientManifest);
  const auto answer = app_->installer().needsUpdate();
  ASSERT_FALSE(answer.has_value());
  const std::string expected = "nao foi possivel obter os manifestos de atualizacao: nao foi possivel baixar " +
                               test::kClientManifest +
                               ": servidor "
                               "respondeu 404 Not Found";
  EXPECT_EQ(answer.error().text(), expected);
  EXPECT_EQ(app_->lastError().text(), expected);

  publish({entry("data/a", kHelloHash)}, {entry("bin/otclient", kHelloHash)});
  EXPECT_EQ(app_->installer().needsUpdate(), true);
  EXPECT_EQ(app_->lastError().text(), expected) << "success does not clear the last error";
}

// Counts exact matches of the path, which lets the tests prove that an answer came from an earlier
// fetch and not a new one.
size_t requestsFor(const ScriptedServer& server, const std::string& path) {
  const auto all = server.requests();
  return static_cast<size_t>(std::count(all.begin(), all.end(), path));
}

// The page's first questions while the window loads: one refresh, one check.
TEST_F(Verification, TheStartupCheckAnswersThePagesFirstCallsWithoutAskingAgain) {
  // Written out by hand because publish() sets neither a version nor a revision.
  server_.set("/" + test::kClientManifest, R"({"executable":"bin/otclient","version":"3.1","revision":31,"files":[)" +
                                               entry("bin/otclient", kHelloHash) + "]}");
  server_.set("/" + test::kAssetsManifest, R"({"files":[)" + entry("data/a", kHelloHash) + "]}");
  install("data/a", "hello");
  install("bin/otclient", "hello");
  EXPECT_FALSE(app_->installer().startupAnswerWaiting()) << "no check begun";
  app_->installer().beginStartupCheck();
  // The check runs in the background, so the test has to wait until its answer is ready to be
  // taken.
  ASSERT_TRUE(test::eventually([&] { return app_->installer().startupAnswerWaiting(); }));
  // What the window may answer ahead, by the page's own names.
  const std::vector<std::string> ahead = methodsAnsweredAhead(app_.app());
  EXPECT_EQ(ahead, (std::vector<std::string>{"NeedsUpdate", "UpdateProgress", "LauncherNotice"}));
  MethodRegistry bound;
  bindAppMethods(bound, app_.app());
  const std::vector<std::string> names = bound.names();
  // Each name offered ahead must also be a registered method, or the page would have no call to
  // match the answer with.
  for (const std::string& method : ahead) EXPECT_NE(std::ranges::find(names, method), names.end()) << method;
  EXPECT_EQ(app_->installer().version(), "3.1");
  EXPECT_EQ(app_->installer().revision(), 31);
  // This call uses up the waiting answer. The request counts below stay at one for each manifest,
  // so it fetched nothing.
  EXPECT_EQ(app_->installer().needsUpdate(), false);
  EXPECT_FALSE(app_->installer().startupAnswerWaiting()) << "taken";
  EXPECT_TRUE(methodsAnsweredAhead(app_.app()).empty());
  EXPECT_EQ(requestsFor(server_, "/" + test::kClientManifest), 1u);
  EXPECT_EQ(requestsFor(server_, "/" + test::kAssetsManifest), 1u);

  // Changes the file after the check. A reused answer would still say false, so true, together
  // with a second manifest request, shows a new check.
  install("data/a", "changed since");
  EXPECT_EQ(app_->installer().needsUpdate(), true) << "a later question is asked again";
  EXPECT_EQ(requestsFor(server_, "/" + test::kClientManifest), 2u);
}

TEST_F(Verification, AStartupCheckThatFailsIsTheFirstAnswersFailure) {
  publish({entry("data/a", kHelloHash)}, {entry("bin/otclient", kHelloHash)});
  server_.remove("/" + test::kClientManifest);
  app_->installer().beginStartupCheck();
  // Asked without waiting for the check to end. The single request counted below shows that this
  // call took the check's failure and did not try again.
  const auto answer = app_->installer().needsUpdate();
  ASSERT_FALSE(answer.has_value());
  const std::string expected = "nao foi possivel obter os manifestos de atualizacao: nao foi possivel baixar " +
                               test::kClientManifest + ": servidor respondeu 404 Not Found";
  EXPECT_EQ(answer.error().text(), expected);
  EXPECT_EQ(app_->lastError().text(), expected);
  EXPECT_EQ(requestsFor(server_, "/" + test::kClientManifest), 1u);
}

// A backup a finished update could not remove goes at the next start; one
// beside the repair marker stays for the repair.
TEST_F(Verification, TheStartupCheckRemovesABackupNoMarkerClaims) {
  publish({entry("data/a", kHelloHash)}, {entry("bin/otclient", kHelloHash)});
  // Each case gets an app and folder of its own, with the backup planted before the check begins.
  // The only difference is the repair marker.
  for (const bool marked : {false, true}) {
    TestApp app(server_.url("/"));
    const std::filesystem::path update = app.appDirectory() / ".launcher-update";
    test::writeFile(update / "backup/data/a", "old");
    if (marked) test::writeFile(update / "repair-required", "repair required\n");
    app->installer().beginStartupCheck();
    // Takes the check's answer. The backup is looked at only after the app is destroyed, because
    // its removal may come after the answer.
    ASSERT_TRUE(app->installer().needsUpdate().has_value());
    app.destroyApp();  // the check's last step ends with it
    // The old file must exist exactly when the marker does: removed in the first case, kept in the
    // second, where a repair may still need it.
    EXPECT_EQ(std::filesystem::exists(update / "backup/data/a"), marked) << (marked ? "marked" : "unmarked");
  }
}

// A launcher closed at once does not wait for a check nobody asked about.
TEST_F(Verification, ClosingEndsAStartupCheckNobodyAskedAbout) {
  publish({entry("data/a", kHelloHash)}, {entry("bin/otclient", kHelloHash)});
  // The body is 4098 bytes, sent 16 at a time: 257 pieces with half a second between them, or
  // roughly two minutes.
  test::Answer crawling(200, std::string(4096, ' ') + "{}");
  crawling.withoutContentLength = true;
  crawling.chunkSize = 16;
  crawling.pause = std::chrono::milliseconds(500);  // minutes for the whole document
  server_.set("/" + test::kClientManifest, crawling);
  app_->installer().beginStartupCheck();
  // Waits until the request has reached the server, so that closing interrupts a download under
  // way.
  ASSERT_TRUE(test::eventually([&] { return requestsFor(server_, "/" + test::kClientManifest) == 1; }));
  EXPECT_FALSE(app_->installer().startupAnswerWaiting()) << "still checking";
  const auto closed = std::chrono::steady_clock::now();
  app_->requestClose();
  app_.destroyApp();
  // The time covers both the close and the destruction, and ten seconds is far less than the slow
  // document would take.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(10));
}

// Without manifests the answer is an empty list and not an error, so empty alone does not prove
// that the installation is up to date.
TEST_F(Verification, NothingToCheckBeforeAnyRefresh) { EXPECT_TRUE(app_->installer().filesToUpdate()->empty()); }

TEST_F(Verification, APathListedTwiceIsOneEntryOrARefusal) {
  // As long as a real hash, so it conflicts as a different content and not as a malformed entry.
  const std::string otherHash(64, 'a');
  // A case fills either listed or refusal; a blank refusal selects the branch that expects the
  // lists to be accepted.
  struct Case {
    std::vector<std::string> assets, client;
    std::vector<std::string> listed;  // when the lists can be installed
    std::string refusal;              // when they can't
  };
  // Paths are compared after tidying: "data/./x" and "data//x" are one file, reported in the
  // spelling listed first, and a backslash counts as a separator. Equal hashes merge even when
  // their case differs, while different hashes refuse the whole check. A conflict is named by the
  // spelling of the entry that caused it.
  const Case cases[] = {
      {{entry("init.lua", kHelloHash)},
       {entry("init.lua", kHelloHash), entry("bin/otclient", kHelloHash)},
       {"init.lua"},
       ""},
      {{entry("data/./x", kHelloHash), entry("data//x", test::upperCase(kHelloHash))},
       {entry("bin/otclient", kHelloHash)},
       {"data/./x"},
       ""},
      {{entry("init.lua", kHelloHash)},
       {entry("init.lua", otherHash), entry("bin/otclient", kHelloHash)},
       {},
       R"(os manifestos listam "init.lua" duas vezes com conteudos diferentes)"},
      {{entry("data/x", kHelloHash), entry("data\\x", otherHash)},
       {entry("bin/otclient", kHelloHash)},
       {},
       R"(os manifestos listam "data\\x" duas vezes com conteudos diferentes)"},
      {{entry("init.lua", kHelloHash), entry("init.lua", kHelloHash)},
       {entry("init.lua", otherHash), entry("bin/otclient", kHelloHash)},
       {},
       R"(os manifestos listam "init.lua" duas vezes com conteudos diferentes)"},
      // Of two conflicts, the one listed first is named.
      {{entry("data/x", kHelloHash), entry("init.lua", kHelloHash)},
       {entry("init.lua", otherHash), entry("data/x", otherHash), entry("bin/otclient", kHelloHash)},
       {},
       R"(os manifestos listam "init.lua" duas vezes com conteudos diferentes)"},
  };
  // Installed once for all the cases, so that the client's own entry never appears among the files
  // to update.
  install("bin/otclient", "hello");
  for (const Case& c : cases) {
    publish(c.assets, c.client);
    if (c.refusal.empty()) {
      EXPECT_EQ(app_->installer().needsUpdate(), true) << "the file is missing";
      EXPECT_EQ(sortedPaths(app_->installer().filesToUpdate()), c.listed);
      std::filesystem::create_directories(app_.appDirectory() / "data");
      // Both files are written whichever one the case lists. The extra one has no entry and must
      // not affect the answer.
      install("init.lua", "hello");
      install("data/x", "hello");
      EXPECT_EQ(app_->installer().needsUpdate(), false) << "listed twice or once, the same answer";
      // Removed again so that the next accepted case starts with its file missing.
      std::filesystem::remove(app_.appDirectory() / "init.lua");
      std::filesystem::remove(app_.appDirectory() / "data/x");
    } else {
      const auto answer = app_->installer().needsUpdate();
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().text(), c.refusal);
      EXPECT_EQ(app_->lastError().text(), c.refusal);
    }
  }
}

TEST_F(Verification, ManyFilesSameAnswerEveryTime) {
  std::vector<std::string> assets;
  for (int i = 0; i < 300; ++i) {
    const std::string path = "data/file" + std::to_string(i);
    assets.push_back(entry(path, kHelloHash));
    // Every third file differs: numbers 0, 3 and so on up to 297, which makes 100 of the 300.
    install(path, i % 3 == 0 ? "different" : "hello");
  }
  publish(assets, {entry("bin/otclient", kHelloHash)});
  install("bin/otclient", "hello");
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  size_t lastProgress = 0;
  // The counter must rise by exactly one per call up to 301, the 300 assets and the client's file,
  // so reports may not be skipped, repeated or out of order.
  const auto differing = app_->installer().filesToUpdate([&](size_t checked, size_t total) {
    EXPECT_EQ(total, 301u);
    EXPECT_EQ(checked, lastProgress + 1);
    lastProgress = checked;
  });
  ASSERT_TRUE(differing.has_value());
  EXPECT_EQ(differing->size(), 100u);
  EXPECT_EQ(lastProgress, 301u);
  // Asks a second time and expects the same paths, since the outcome must not depend on the order
  // in which the files are checked.
  EXPECT_EQ(sortedPaths(app_->installer().filesToUpdate()), sortedPaths(differing));
}

// Closing the launcher during a long check stops the hashing: the files not
// yet taken are never read, and the check fails instead of answering.
TEST_F(Verification, ClosingTheLauncherStopsTheCheck) {
  std::vector<std::string> assets;
  for (int i = 0; i < 200; ++i) {
    const std::string path = "data/f" + std::to_string(i);
    assets.push_back(entry(path, kHelloHash));
    install(path, "hello");
  }
  publish(assets, {entry("bin/otclient", kHelloHash)});
  // The manifests are fetched before the close, so the failure below comes from the check itself
  // and not from the refresh.
  const auto refreshed = app_->installer().refreshManifests();
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().text();
  size_t checked = 0;
  // Asks for the close from within the progress report, starting with the first file checked, so
  // it always lands in the middle of the check.
  const auto files = app_->installer().filesToUpdate([&](size_t done, size_t) {
    checked = done;
    app_->requestClose();
  });
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error().text(), "atualizacao cancelada porque o launcher foi fechado");
  // The limit is 50 of 201 files and not one, which leaves room for files already being read when
  // the close was asked for.
  EXPECT_LT(checked, 50u);
}

}  // namespace
}  // namespace launcher
