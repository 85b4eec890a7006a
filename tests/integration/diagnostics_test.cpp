// The diagnostic report, cache clearing and minimap archives against real files and a real server.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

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

// std::getline drops the newline and gives no extra line for one at the very end, so "a\nb" and
// "a\nb\n" both come back as two lines. An empty line in the middle is kept, and empty text gives
// an empty vector.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The report is checked by position, so a line added or moved in it shifts each check after that
// place. With no manifest loaded, the version is empty and the revision and PID are 0.
TEST(Diagnostic, BeforeAnythingIsInstalledOrLoaded) {
  TestApp app("http://127.0.0.1:1/base/");
  const std::string report = app->supportTools().diagnostic();
  // linesOf cannot show a trailing newline, so it is checked on the raw text.
  EXPECT_FALSE(report.ends_with("\n"));
  const auto lines = linesOf(report);
  // This has to be an ASSERT: the indexes below would read past the end of a shorter vector.
  ASSERT_EQ(lines.size(), 16u) << report;
  EXPECT_EQ(lines[0], "Zentarvik Launcher - Diagnostico");
  // regex_match must cover the whole line. The zone is either Z or a numeric offset, so the check
  // holds in whatever time zone the machine is set to.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Data: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"))) << lines[1];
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

// The manifests must be refreshed before the report is made: the client's path, version and
// revision are expected to be the ones the server lists, here bin/otclient, 2.5 and 7.
TEST(Diagnostic, AnInstalledClientWithItsSizeAndDigest) {
  ScriptedServer server;
  server.set("/client.linux.json", R"({"revision":7,"version":"2.5","executable":"bin/otclient","files":[{}]})");
  server.set("/assets.linux.json", R"({"files":[{}]})");
  TestApp app(server.url("/"));
  ASSERT_TRUE(app->installer().refreshManifests().has_value());
  const std::string client = "the client's bytes";
  writeFile(app.appDirectory() / "bin/otclient", client);
  // An empty init.lua and an empty modules folder both count as "ok" below, while data, never
  // created, is "ausente": being there is enough.
  writeFile(app.appDirectory() / "init.lua", "");
  std::filesystem::create_directories(app.appDirectory() / "modules");
  // The status message and the last error are set apart with different texts, so the two report
  // lines cannot be swapped or filled from one source unnoticed.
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
  // The value is copied because setenv may change or free the storage that getenv's pointer refers
  // to.
  const std::string saved = path ? path : "";
  // A PATH naming a folder that does not exist leaves no program to be found by name, so the
  // opener cannot start.
  setenv("PATH", "/nonexistent", 1);
  app->supportTools().openLogFile();
  setenv("PATH", saved.c_str(), 1);
  // The searched text stops at the colon, so the cause that the launcher adds after it is not
  // fixed by this test.
  EXPECT_NE(app.log().find("level=error msg=\"Failed to open launcher log: "), std::string::npos) << app.log();
}

// Clearing takes the two current manifests and what lies in the cache folder, except the live log.
// The previous manifest and the game's data must survive it.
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
  // The four are client.json, assets.json, launcher.log.1 and nested. A folder counts as one entry
  // however deep it goes, so nested/deep/file adds nothing of its own.
  EXPECT_NE(app.log().find("msg=\"Launcher cache cleared: 4 entries removed\""), std::string::npos) << app.log();
  EXPECT_TRUE(std::filesystem::exists(cache / "launcher.log"));
  EXPECT_FALSE(std::filesystem::exists(cache / "launcher.log.1"));
  EXPECT_FALSE(std::filesystem::exists(cache / "nested"));
  EXPECT_FALSE(std::filesystem::exists(folder / "client.json"));
  EXPECT_TRUE(std::filesystem::exists(folder / "client.json.previous"));
  EXPECT_TRUE(std::filesystem::exists(folder / "data/game.dat"));

  // A second run finds just the live log, which it keeps, so it removes nothing and still reports
  // success.
  EXPECT_EQ(app->supportTools().clearCache(), "Cache do launcher limpo. Seus arquivos do jogo foram preservados.");
  EXPECT_NE(app.log().find("msg=\"Launcher cache cleared: 0 entries removed\""), std::string::npos);

  // A cache folder that is gone altogether is no failure either. The log lived in that folder, so
  // the returned text is what is checked here.
  writeFile(folder / "client.json", "{}");
  std::filesystem::remove_all(cache);
  EXPECT_EQ(app->supportTools().clearCache(), "Cache do launcher limpo. Seus arquivos do jogo foram preservados.");
}

// The cache folder and the installation are one, or one holds the other
// (through a link too): nothing is deleted.
TEST(ClearCache, OverlappingFoldersAreRefusedAndNothingIsDeleted) {
  enum class Layout { kSame, kCacheInside, kInstallationInside, kLinked };
  for (const Layout layout : {Layout::kSame, Layout::kCacheInside, Layout::kInstallationInside, Layout::kLinked}) {
    // Each layout gets a new app, and XDG_CACHE_HOME is changed after the app is built. The
    // refusal therefore depends on the cache folder being worked out when clearCache runs, not
    // once at the start.
    TestApp app("http://127.0.0.1:1/");
    const auto home = app.home().path();
    const auto installation = app.appDirectory();
    switch (layout) {
      // The launcher's folder under XDG_CACHE_HOME has the same name as the one under ~/.config,
      // so this base makes the cache folder the installation itself.
      case Layout::kSame: setenv("XDG_CACHE_HOME", (home / ".config").c_str(), 1); break;
      case Layout::kCacheInside: setenv("XDG_CACHE_HOME", (installation / "cache").c_str(), 1); break;
      case Layout::kInstallationInside:
        // The cache is ~/c/ZentarvikLauncher, a link to ~/.config, which holds the game.
        std::filesystem::create_directories(home / "c");
        std::filesystem::create_directory_symlink(home / ".config", home / "c/ZentarvikLauncher");
        setenv("XDG_CACHE_HOME", (home / "c").c_str(), 1);
        break;
      case Layout::kLinked:
        // The cache path now reads ~/linked/... but leads to the installation. Comparing the two
        // paths as text would find no overlap; links have to be resolved first.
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
    // An ordinary clear deletes client.json, so its survival shows that the overlap is checked
    // before the first deletion, manifests included.
    EXPECT_TRUE(std::filesystem::exists(game / "client.json")) << static_cast<int>(layout);
    // The variable belongs to the whole process, so it is removed before the next layout builds
    // its app.
    unsetenv("XDG_CACHE_HOME");
  }
}

// A ZIP made in memory: entries stored uncompressed, so a test can damage one's bytes.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries, bool symlinkLast = false) {
  test::TempDir dir;
  const auto path = dir.path() / "a.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // zip_source_buffer is told not to take ownership (last argument 0), and libzip reads the bytes
  // when the archive is closed. The copies must therefore live until zip_close, and the reserve
  // keeps them from moving: a reallocation would leave the pointers to short strings dangling.
  std::vector<std::string> keep;
  keep.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, content] = entries[i];
    // A name ending in a slash becomes a folder entry and its content is ignored. The loop moves
    // on at once, so symlinkLast has an effect only when the last entry is a file.
    if (name.ends_with("/")) {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    keep.push_back(content);
    zip_source_t* source = zip_source_buffer(archive, keep.back().data(), keep.back().size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    if (symlinkLast && i + 1 == entries.size()) {
      // For Unix entries the file mode sits in the upper 16 bits of the external attributes:
      // S_IFLNK | 0777 is 0xA1FF, stored as 0xA1FF0000. The entry's content then stands for the
      // link's target.
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  // The file is written here, so it can be read back only after this call.
  zip_close(archive);
  return readFile(path);
}

// server_ must stay declared before app_: members are built in order, and app_'s initialisers
// already call server_.url. The setup replaces the archive table with five URLs, so indexes 0 to 4
// are valid.
class Minimaps : public testing::Test {
 protected:
  std::filesystem::path minimap() const { return app_.appDirectory() / "minimap"; }

  ScriptedServer server_;
  TestApp app_{server_.url("/"), [this](AppSetup& setup) {
                 setup.mapArchiveUrls.clear();
                 for (int i = 0; i < 5; ++i) setup.mapArchiveUrls.push_back(server_.url("/maps/" + std::to_string(i) + ".zip"));
               }};
};

TEST_F(Minimaps, AnArchiveFillsTheMinimapFolder) {
  server_.set("/maps/0.zip", makeZip({{"minimap/", ""}, {"minimap/a.png", "aaa"}, {"minimap/b.png", "bbbb"}}));
  // One file that the archive also holds and one that it does not: the first must be replaced, the
  // second left as it is.
  writeFile(minimap() / "a.png", "old a");
  writeFile(minimap() / "other.png", "left alone");
  app_->mapDownloads().download(0);
  EXPECT_EQ(readFile(minimap() / "a.png"), "aaa");
  EXPECT_EQ(readFile(minimap() / "b.png"), "bbbb");
  EXPECT_EQ(readFile(minimap() / "other.png"), "left alone");
  // The file counters count archives, not their entries: two pictures were unpacked, yet both
  // counters say 1.
  EXPECT_EQ(app_->installer().counters.downloadedFiles.load(), 1);
  EXPECT_EQ(app_->installer().counters.totalFiles.load(), 1);
  EXPECT_EQ(app_->installer().counters.totalBytes.load(), app_->installer().counters.downloadedBytes.load());
  EXPECT_NE(app_.log().find("msg=\"Downloading " + server_.url("/maps/0.zip") + "\""), std::string::npos);
}

TEST_F(Minimaps, AnArchiveWithoutLengthShowsMinusOne) {
  Answer chunked(200, makeZip({{"minimap/a.png", std::string(100'000, 'a')}}));
  chunked.withoutContentLength = true;
  server_.set("/maps/1.zip", chunked);
  app_->mapDownloads().download(1);
  // Without a Content-Length the size is unknown, which the total shows as -1 even after the
  // download has ended.
  EXPECT_EQ(app_->installer().counters.totalBytes.load(), -1);
  // The counter follows the archive's bytes. The entry is stored uncompressed, so its 100,000
  // bytes plus the ZIP's own headers come to more than 100,000.
  EXPECT_GT(app_->installer().counters.downloadedBytes.load(), 100'000);
  EXPECT_EQ(app_->installer().counters.downloadedFiles.load(), 1);
}

TEST_F(Minimaps, FailuresAreLoggedAndWriteNothingOutsideTheRoot) {
  std::string crc = makeZip({{"minimap/first.png", "first entry"}, {"minimap/second.png", "second entry bytes"}});
  // One letter is changed after the checksum was computed. The content is stored as plain bytes,
  // so the search finds it, and the archive stays well formed: only the second entry's CRC no
  // longer matches.
  crc[crc.find("second entry bytes")] = 'S';
  struct Case {
    std::string label;
    std::string path;  // what the server has at /maps/2.zip, or nothing for a 404
    std::optional<std::string> body;
    std::string logged;
  };
  // The log writes a quote inside a message as a backslash and a quote, hence the triple escapes.
  // Each text is a prefix of the reason, so the last two path cases need to name just the entry.
  const Case cases[] = {
      {"404", "", std::nullopt, "servidor respondeu 404 Not Found"},
      {"not a zip", "", std::string("this is not a zip"), "zip: Not a zip archive"},
      {"climbs out", "", makeZip({{"../outside.dll", "x"}}), "a entrada \\\"../outside.dll\\\" do arquivo sai da pasta de destino"},
      {"absolute", "", makeZip({{"/abs.dll", "x"}}), "a entrada \\\"/abs.dll\\\""},
      {"drive", "", makeZip({{"C:/x.dll", "x"}}), "a entrada \\\"C:/x.dll\\\""},
      {"crc", "", crc, "zip: CRC error"},
  };
  for (const Case& c : cases) {
    // All cases share one URL, so a case without a body must take away what the case before it
    // left there.
    if (c.body) server_.set("/maps/2.zip", *c.body); else server_.remove("/maps/2.zip");
    app_->mapDownloads().download(2);
    EXPECT_NE(app_.log().find("level=error msg=\"Error downloading " + server_.url("/maps/2.zip") + ": " + c.logged),
              std::string::npos)
        << c.label << "\n" << app_.log();
    EXPECT_EQ(app_->installer().counters.downloadedFiles.load(), 0) << c.label;
  }
  // Entries are unpacked relative to the application folder, so "../outside.dll" would have landed
  // in its parent.
  EXPECT_FALSE(std::filesystem::exists(app_.appDirectory().parent_path() / "outside.dll"));
  EXPECT_FALSE(std::filesystem::exists("/abs.dll"));
  // Entries are written in order as they are read, and a later failure does not undo the earlier
  // ones.
  EXPECT_EQ(readFile(minimap() / "first.png"), "first entry") << "entries before the damaged one stay";
}

TEST_F(Minimaps, ASymbolicLinkEntryIsAPlainFile) {
  server_.set("/maps/3.zip", makeZip({{"minimap/link", "/etc/passwd"}}, true));
  app_->mapDownloads().download(3);
  EXPECT_FALSE(std::filesystem::is_symlink(minimap() / "link"));
  // The entry's content is its link target, and it must end up as the file's text. Through a real
  // link, readFile would return the contents of the system file instead.
  EXPECT_EQ(readFile(minimap() / "link"), "/etc/passwd");
}

// The archive passes through a private file of its own in the temporary
// folder: a name planted there is neither used nor written through, and
// nothing is left behind, whether the download works or not.
TEST_F(Minimaps, TheTemporaryArchiveIsPrivateAndRemoved) {
  test::TempDir temporary;
  const char* saved = getenv("TMPDIR");
  // An unset TMPDIR is told apart from an empty one by the pointer, so that it can be unset again
  // below.
  const std::string savedValue = saved == nullptr ? "" : saved;
  setenv("TMPDIR", temporary.path().c_str(), 1);
  writeFile(temporary.path() / "victim", "precious");
  // The planted link points at victim: a download that opened a fixed "minimap" name here would
  // overwrite the file behind it.
  std::filesystem::create_symlink(temporary.path() / "victim", temporary.path() / "minimap");
  server_.set("/maps/0.zip", makeZip({{"minimap/a.png", "aaa"}}));
  app_->mapDownloads().download(0);
  EXPECT_EQ(readFile(minimap() / "a.png"), "aaa");
  app_->mapDownloads().download(1);  // a 404: fails
  if (saved == nullptr) unsetenv("TMPDIR"); else setenv("TMPDIR", savedValue.c_str(), 1);
  EXPECT_EQ(readFile(temporary.path() / "victim"), "precious");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(temporary.path())) {
    left.push_back(entry.path().filename().string());
  }
  // directory_iterator gives names in no fixed order, so they are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"minimap", "victim"}));
}

TEST_F(Minimaps, AnIndexOutsideTheTableIsAnEmptyUrl) {
  // The table holds indexes 0 to 4: 5 is the first past its end, and -1 checks that a negative
  // index is not used to reach into it.
  for (int64_t index : {5, -1}) {
    app_->mapDownloads().download(index);
    // The attempt still counts as one file to fetch, and it fails like any other download.
    EXPECT_EQ(app_->installer().counters.totalFiles.load(), 1);
    EXPECT_EQ(app_->installer().counters.downloadedFiles.load(), 0);
  }
  // Nothing stands between "downloading " and the colon because the URL is empty. One line is
  // expected for each of the two indexes.
  EXPECT_EQ(test::countOf(app_.log(), "level=error msg=\"Error downloading : "), 2u) << app_.log();
}

}  // namespace
}  // namespace launcher
