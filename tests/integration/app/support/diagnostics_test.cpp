// The diagnostic report and cache clearing against real files and a real server.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "support/scripted_server.h"
#include "support/test_app.h"
#include "support/text.h"

namespace launcher {
namespace {

using test::Answer;
using test::readFile;
using test::ScriptedServer;
using test::TestApp;
using test::writeFile;

// Exercises the app's support tools on real folders under a temporary home: the diagnostic report,
// opening the log and clearing the cache. The report has sixteen lines in a fixed order, so tests
// split it and check lines by index, after setting the manifest, files, status and last error it
// draws on. Cache clearing is judged by the files that remain, the sentence returned and the
// number of entries logged. The overlap test moves the cache through XDG_CACHE_HOME after the app
// is built, so it relies on that folder being worked out when it is needed.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Diagnostic, BeforeAnythingIsInstalledOrLoaded) {
  // This test never refreshes the manifests, so the address is only text that the report repeats.
  TestApp app("http://127.0.0.1:1/base/");
  const std::string report = app->supportTools().diagnostic();
  // Checked on the raw text, because splitting into lines gives the same sixteen with or without a
  // final line break.
  EXPECT_FALSE(report.ends_with("\n"));
  const auto lines = linesOf(report);
  ASSERT_EQ(lines.size(), 16u) << report;
  EXPECT_EQ(lines[0], "Zentarvik Launcher - Diagnostico");
  // The time cannot be known in advance, so only its form is checked: whole seconds followed by Z
  // or a numeric offset such as -03:00.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Data: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << lines[1];
  EXPECT_EQ(lines[2], "Sistema: linux/amd64");
  EXPECT_EQ(lines[3], "Launcher: ZentarvikLauncher");
  EXPECT_EQ(lines[4], "Cliente: " + app.appDirectory().string()) << "no manifest: the application folder itself";
  EXPECT_EQ(lines[5], "Cliente tamanho: 0");
  EXPECT_EQ(lines[6], "Cliente SHA-256: indisponivel");
  EXPECT_EQ(lines[7], "Versao do cliente: ");
  EXPECT_EQ(lines[8], "Revisao: 0");
  EXPECT_EQ(lines[9], "Base de atualizacao: http://127.0.0.1:1/base/");
  EXPECT_EQ(lines[10], "Estado: ");
  EXPECT_EQ(lines[11], "PID: 0");
  EXPECT_EQ(lines[12], "Mensagem: ");
  EXPECT_EQ(lines[13], "Ultimo erro: ");
  EXPECT_EQ(lines[14], "Arquivos essenciais: init.lua=ausente, data=ausente, modules=ausente");
  EXPECT_EQ(lines[15], "Log: " + (app.home().cacheFolder() / "launcher.log").string());
}

TEST(Diagnostic, AnInstalledClientWithItsSizeAndDigest) {
  ScriptedServer server;
  // One entry without any fields in each list is enough for the refresh to succeed. This test
  // needs only the version, the revision and the path of the executable.
  server.set("/client.linux.json", R"({"revision":7,"version":"2.5","executable":"bin/otclient","files":[{}]})");
  server.set("/assets.linux.json", R"({"files":[{}]})");
  TestApp app(server.url("/"));
  ASSERT_TRUE(app->installer().refreshManifests().has_value());
  const std::string client = "the client's bytes";
  writeFile(app.appDirectory() / "bin/otclient", client);
  // An empty file and an empty folder are reported as ok, so presence alone decides. The data
  // folder is not created and stays absent in the report.
  writeFile(app.appDirectory() / "init.lua", "");
  std::filesystem::create_directories(app.appDirectory() / "modules");
  // The status is set directly, so the report shows a failed start without a client being run.
  app->clientLauncher().setStatus(LaunchState::kFailed, "deu errado", 0);
  app->lastError().set(Error("nao foi possivel"));
  const auto lines = linesOf(app->supportTools().diagnostic());
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[4], "Cliente: " + (app.appDirectory() / "bin/otclient").string());
  EXPECT_EQ(lines[5], "Cliente tamanho: " + std::to_string(client.size()));
  EXPECT_EQ(lines[6], "Cliente SHA-256: " + test::digestOf(client));
  EXPECT_EQ(lines[7], "Versao do cliente: 2.5");
  EXPECT_EQ(lines[8], "Revisao: 7");
  EXPECT_EQ(lines[10], "Estado: failed");
  EXPECT_EQ(lines[12], "Mensagem: deu errado");
  EXPECT_EQ(lines[13], "Ultimo erro: nao foi possivel");
  EXPECT_EQ(lines[14], "Arquivos essenciais: init.lua=ok, data=ausente, modules=ok");
}

TEST(ShellActions, AMissingOpenerIsLoggedAndNotAnError) {
  TestApp app("http://127.0.0.1:1/");
  const char* path = getenv("PATH");
  const std::string saved = path ? path : "";
  // With no usable folder in the search path the opener cannot be found. The path is put back
  // right after the call, before anything is checked.
  setenv("PATH", "/nonexistent", 1);
  app->supportTools().openLogFile();
  setenv("PATH", saved.c_str(), 1);
  EXPECT_NE(app.log().find("level=error msg=\"Failed to open launcher log: "), std::string::npos) << app.log();
}

TEST(ClearCache, RemovesManifestsAndCacheEntriesButTheLog) {
  TestApp app("http://127.0.0.1:1/");
  const auto folder = app.appDirectory();
  const auto cache = app.home().cacheFolder();
  writeFile(folder / "client.json", "{}");
  writeFile(folder / "assets.json", "{}");
  writeFile(folder / "client.json.previous", "{}");
  writeFile(folder / "data/game.dat", "game");
  writeFile(cache / "launcher.log.1", "old");
  writeFile(cache / "nested/deep/file", "x");
  EXPECT_EQ(app->supportTools().clearCache(), "Cache do launcher limpo. Seus arquivos do jogo foram preservados.");
  // The four are client.json, assets.json, launcher.log.1 and the nested folder, which counts once
  // however deep it goes. The current log is kept and not counted.
  EXPECT_NE(app.log().find("msg=\"Launcher cache cleared: 4 entries removed\""), std::string::npos) << app.log();
  EXPECT_TRUE(std::filesystem::exists(cache / "launcher.log"));
  EXPECT_FALSE(std::filesystem::exists(cache / "launcher.log.1"));
  EXPECT_FALSE(std::filesystem::exists(cache / "nested"));
  EXPECT_FALSE(std::filesystem::exists(folder / "client.json"));
  EXPECT_TRUE(std::filesystem::exists(folder / "client.json.previous"));
  EXPECT_TRUE(std::filesystem::exists(folder / "data/game.dat"));

  EXPECT_EQ(app->supportTools().clearCache(), "Cache do launcher limpo. Seus arquivos do jogo foram preservados.");
  // Only the log was left in the cache after the first run, so there is nothing more to count.
  EXPECT_NE(app.log().find("msg=\"Launcher cache cleared: 0 entries removed\""), std::string::npos);

  writeFile(folder / "client.json", "{}");
  // Even with the cache folder gone, log included, clearing still gives its usual answer.
  std::filesystem::remove_all(cache);
  EXPECT_EQ(app->supportTools().clearCache(), "Cache do launcher limpo. Seus arquivos do jogo foram preservados.");
}

// The cache folder and the installation are one, or one holds the other
// (through a link too): nothing is deleted.
TEST(ClearCache, OverlappingFoldersAreRefusedAndNothingIsDeleted) {
  enum class Layout { kSame, kCacheInside, kInstallationInside, kLinked };
  for (const Layout layout : {Layout::kSame, Layout::kCacheInside, Layout::kInstallationInside, Layout::kLinked}) {
    // Each layout gets a new app, so links and files from one pass do not reach the next.
    TestApp app("http://127.0.0.1:1/");
    const auto home = app.home().path();
    const auto installation = app.appDirectory();
    switch (layout) {
      case Layout::kSame: setenv("XDG_CACHE_HOME", (home / ".config").c_str(), 1); break;
      // Here the cache lies below the game's folder, so clearing it would delete part of the
      // installation.
      case Layout::kCacheInside: setenv("XDG_CACHE_HOME", (installation / "cache").c_str(), 1); break;
      case Layout::kInstallationInside:
        // The cache is ~/c/ZentarvikLauncher, a link to ~/.config, which holds the game.
        std::filesystem::create_directories(home / "c");
        std::filesystem::create_directory_symlink(home / ".config", home / "c/ZentarvikLauncher");
        setenv("XDG_CACHE_HOME", (home / "c").c_str(), 1);
        break;
      case Layout::kLinked:
        // The two paths are spelled differently but lead to the same place, so comparing them as
        // text would not reveal the overlap.
        std::filesystem::create_directory_symlink(home / ".config", home / "linked");
        setenv("XDG_CACHE_HOME", (home / "linked").c_str(), 1);
        break;
    }
    const auto game = app->installer().appDirectory();
    writeFile(game / "data/game.dat", "game");
    writeFile(game / "config.toml", "parallel = 8\n");
    writeFile(game / "client.json", "{}");
    EXPECT_EQ(app->supportTools().clearCache(),
              "Não foi possível limpar o cache: a pasta do cache e a pasta do jogo se sobrepõem. Nada foi apagado.")
        << static_cast<int>(layout);
    EXPECT_TRUE(std::filesystem::exists(game / "data/game.dat")) << static_cast<int>(layout);
    EXPECT_TRUE(std::filesystem::exists(game / "config.toml")) << static_cast<int>(layout);
    // An ordinary clearing deletes this manifest, so finding it here shows that the refusal came
    // before anything was removed.
    EXPECT_TRUE(std::filesystem::exists(game / "client.json")) << static_cast<int>(layout);
    // Without this the next pass would build its app with the override still in force.
    unsetenv("XDG_CACHE_HOME");
  }
}

// A ZIP made in memory: entries stored uncompressed, so a test can damage one's bytes.
}  // namespace
}  // namespace launcher
