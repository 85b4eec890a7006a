// What a hostile or broken server sends: the player reads Portuguese, the
// terminal and the log get nothing raw or unbounded, a trickle ends, and a
// hostile manifest entry is refused before anything is requested.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>

#include "support/run_process.h"
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include "core/paths.h"
#include "integration/app/installer/install_fixture.h"
#include "support/fetch.h"
#include "support/raw_server.h"
#include "support/test_server.h"

namespace launcher {
namespace {

using test::Answer;
using test::fetch;
using test::Fetched;
using test::Install;
using test::RawServer;

using test::readFile;
using test::TestServer;
using test::writeFile;

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

TEST(HostileServer, TransportFailuresReachThePlayerInPortuguese) {
  TestServer server([](httplib::Server& s) {
    s.Get(R"(/hops/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.set_redirect("/hops/" + std::to_string(std::stoi(request.matches[1]) + 1));
    });
    s.Get("/to-file",
          [](const httplib::Request&, httplib::Response& response) { response.set_redirect("file:///etc/passwd"); });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(5000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
        return offset == 0 && sink.write(std::string(1000, 'x').data(), 1000);
      });
    });
  });
  RawServer garbage("this is not HTTP at all\r\n\r\n");
  RawServer misspelt("HTTP/1.1 2OO OK\r\nContent-Length: 2\r\n\r\nok");
  struct Case {
    std::string url;
    std::string player;  // the whole text the player reads
    std::string detail;  // the transport's words, in the log only (libcurl's; WinHTTP names its call)
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/", "o servidor recusou a conexao", "Failed to connect to 127.0.0.1 port 1"},
      {server.url("/hops/0"), "o servidor redirecionou a transferencia vezes demais", "Maximum (10) redirects"},
      {server.url("/to-file"), "o servidor redirecionou para um endereco que nao e http nem https", "file"},
      {server.url("/cut"), "a conexao com o servidor foi interrompida antes do fim", "4000 bytes remaining"},
      {garbage.url("/"), "o servidor enviou uma resposta invalida", "HTTP/0.9"},
      {misspelt.url("/"), "o servidor enviou uma resposta invalida", ""},
  };
  for (const Case& c : cases) {
    const Fetched result = fetch(c.url);
    ASSERT_FALSE(result.head.has_value()) << c.url;
    const Error& error = result.head.error();
    EXPECT_EQ(error.text(), c.player) << c.url << ": " << error.logText();
    EXPECT_GT(error.logText().size(), error.text().size()) << "the log keeps the transport's words: " << c.url;
#ifndef _WIN32
    EXPECT_NE(error.logText().find(c.detail), std::string::npos) << error.logText();
#endif
  }
}

// The server's words are its own: escaped and cut, never obeyed by a terminal.
TEST(HostileServer, AReasonPhraseIsShownEscapedAndShort) {
  RawServer coloured("HTTP/1.1 500 \x1b[2J\x1b[31mPAGUE AQUI\x07\r\nContent-Length: 0\r\n\r\n");
  const Fetched paint = fetch(coloured.url("/"));
  ASSERT_TRUE(paint.head.has_value()) << paint.head.error().text();
  EXPECT_EQ(paint.head->statusLine, "500 \\x1b[2J\\x1b[31mPAGUE AQUI\\a");
  EXPECT_FALSE(hasControlCharacter(paint.head->statusLine));

  RawServer long_phrase("HTTP/1.1 503 " + std::string(10'000, 'w') + "\r\nContent-Length: 0\r\n\r\n");
  const Fetched flood = fetch(long_phrase.url("/"));
  ASSERT_TRUE(flood.head.has_value()) << flood.head.error().text();
  EXPECT_EQ(flood.head->statusLine, "503 " + std::string(196, 'w') + "\u2026");
}

// Under 1 KiB/s averaged over the stall time is a stall, the wait for the
// answer's head included; a slow transfer above it completes.
TEST(HostileServer, ATrickleAndASilentServerAreStalls) {
  TestServer server([](httplib::Server& s) {
    s.Get(R"(/drip/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      const size_t bytesPerTick = std::stoul(request.matches[1]);
      response.set_chunked_content_provider("text/plain",
                                            [bytesPerTick, ticks = 0](size_t, httplib::DataSink& sink) mutable {
                                              if (ticks++ == 50) {  // 5 s in all
                                                sink.done();
                                                return true;
                                              }
                                              std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                              return sink.write(std::string(bytesPerTick, 'x').data(), bytesPerTick);
                                            });
    });
  });
  RawServer silent("", std::chrono::seconds(10));
  HttpOptions options;
  options.stallTimeout = std::chrono::seconds(2);

  const Fetched fast = fetch(server.url("/drip/400"), options);  // 4 KB/s
  ASSERT_TRUE(fast.head.has_value()) << fast.head.error().logText();
  EXPECT_EQ(fast.body.size(), 50u * 400);

  for (const std::string& url : {server.url("/drip/20"), silent.url("/")}) {  // 200 B/s, then nothing at all
    const auto started = std::chrono::steady_clock::now();
    const Fetched stalled = fetch(url, options);
    ASSERT_FALSE(stalled.head.has_value()) << url;
    EXPECT_EQ(stalled.head.error().text(), kStalledText) << stalled.head.error().logText();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << url;
  }
}

// A head that never ends ends by the rules on both systems, not when the
// server lets go; so does a wait for a byte begun before the stall time and
// due after it (the wait is not left to finish).
TEST(HostileServer, AnEndlessHeadAndAWaitPastTheStallTimeEndAtTheStallTime) {
  HttpOptions options;
  options.stallTimeout = std::chrono::seconds(4);
  RawServer flood("HTTP/1.1 200 OK\r\n", std::chrono::seconds(120),
                  {"X-Flood: " + std::string(1000, 'f') + "\r\n", std::chrono::milliseconds(5)});
  const auto floodStarted = std::chrono::steady_clock::now();
  const Fetched endless = fetch(flood.url("/"), options);
  ASSERT_FALSE(endless.head.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - floodStarted, std::chrono::seconds(30))
      << endless.head.error().logText();

  // A byte every 3.8 s: under the floor, and each wait shorter than the stall time.
  RawServer sparse("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nx", std::chrono::seconds(120),
                   {"x", std::chrono::milliseconds(3800)});
  const auto sparseStarted = std::chrono::steady_clock::now();
  const Fetched blocked = fetch(sparse.url("/"), options);
  ASSERT_FALSE(blocked.head.has_value());
  EXPECT_EQ(blocked.head.error().text(), kStalledText) << blocked.head.error().logText();
  // Left to finish, the wait in progress at 4 s would end with the byte due at 7.6 s.
  EXPECT_LT(std::chrono::steady_clock::now() - sparseStarted, std::chrono::milliseconds(6500));
}

// A deep, long or flooding entry anywhere in the lists is refused before the
// first package is asked for, by Update and Repair alike, in a short message.
TEST_F(Install, AHostileEntryIsRefusedBeforeAnyPackageIsRequested) {
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "a/";
  deep += "f";
  const std::string hostile[] = {deep, std::string(1'000'000, 'x') + "/f", "../outside.dat"};
  for (const std::string& path : hostile) {
    Json assets = Json::parse(readFile(dist_.site() / test::kAssetsManifest));
    Json entry = assets["files"][0];
    entry["localfile"] = path;
    assets["files"].push_back(entry);  // last, after every good one
    dist_.server.set("/dist/" + test::kAssetsManifest, assets.dump());
    for (const bool repair : {false, true}) {
      const size_t before = dist_.server.requests().size();
      const auto run = runToEnd(repair);
      ASSERT_FALSE(run.has_value()) << path.substr(0, 40);
      EXPECT_EQ(packageRequestsSince(before), 0u) << path.substr(0, 40);
      const std::string& message = run.error().text();
      EXPECT_TRUE(message.find("caminho inseguro no manifesto: \"") != std::string::npos) << message.substr(0, 200);
      EXPECT_LT(message.size(), 1000u) << "the name is shortened";
      EXPECT_LT(app_.log().size(), 200'000u);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(folder() / ".launcher-update/staging/a")) << "no folder was made for it";
}

#ifndef _WIN32  // a program's peak memory, and links, which Wine can't make
// The deepest and longest entry that is accepted installs without the memory
// a path per level once took.
TEST(HostileServerCli, TheWorstAcceptedEntryInstallsInLittleMemory) {
  test::TempHome home;
  test::Distribution dist;
  std::string worst;
  for (int i = 0; i < 63; ++i) worst += std::string(15, 'd') + "/";
  worst += std::string(1024 - worst.size(), 'f');  // 64 elements, 1,024 bytes
  ASSERT_TRUE(safeRelativePath(worst).has_value());
  dist.publish({{"bin/otclient", "client"}, {"init.lua", ""}, {"modules/game.lua", ""}, {"data/a", ""}},
               {{worst, "deep content"}});
  writeFile(home.configFolder() / "config.toml", "base_url = '" + dist.baseUrl() + "'\n");

  const auto run = test::runProcess({LAUNCHER_CLI_PATH, "update"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(readFile(home.configFolder() / worst), "deep content");
  rusage children{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 64 * 1024) << "KiB at the peak";
}

TEST_F(Install, ALinkedUpdateAreaIsRefusedAndNothingLandsWhereItPoints) {
  test::TempDir elsewhere;
  std::filesystem::create_directories(folder());
  std::filesystem::create_directory_symlink(elsewhere.path(), folder() / ".launcher-update");
  const auto run = runToEnd();
  ASSERT_FALSE(run.has_value());
  EXPECT_TRUE(run.error().text().starts_with("a pasta de atualizacao " + shown(".launcher-update") + " e um link"))
      << run.error().text();
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

  // Inside a real update area, a linked staging folder is refused the same way.
  std::filesystem::remove(folder() / ".launcher-update");
  std::filesystem::create_directories(folder() / ".launcher-update");
  std::filesystem::create_directory_symlink(elsewhere.path(), folder() / ".launcher-update/staging");
  const auto staged = runToEnd();
  ASSERT_FALSE(staged.has_value());
  EXPECT_NE(staged.error().text().find(" e um link"), std::string::npos) << staged.error().text();
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

#endif

// A check of a fresh installation names the first files and counts the rest.
TEST_F(Install, ALongCheckSummarisesItsFilesInTheLog) {
  dist_.publish(client_, test::numberedFiles("data", 250, "big-"));
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  const auto differing = app_->installer().filesToUpdate();
  ASSERT_TRUE(differing.has_value());
  EXPECT_EQ(differing->size(), 253u);
  const std::string log = app_.log();
  EXPECT_EQ(test::countOf(log, " does not exist\""), 100u);
  EXPECT_EQ(test::countOf(log, "msg=\"... and 153 more files differ from the manifests\""), 1u);
}

}  // namespace
}  // namespace launcher
