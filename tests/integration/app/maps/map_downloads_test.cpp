// Minimap archives from a real server: unpacked whole or not at all, never
// through a link, never past their limits, and every failure reported.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include <map>

#include "support/run_process.h"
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

// Packs small archives with libzip, serves them from a scripted server and has the launcher unpack
// them into the minimap folder of a temporary installation. The fixture replaces the app's table
// of archive addresses with five server paths, so download(n) fetches /maps/n.zip, and a path that
// was never set answers 404. Tests compare the folder's whole content, the progress counters and
// the log, and look for leftovers beside it or in the temporary folder. The packing decides
// whether entries are compressed, stored as they are, or stored with the last one marked as a
// symbolic link. The final test runs the command-line program instead.
enum class Packing { kStored, kDeflated, kStoredWithLinkLast };

// Returns the archive's bytes, ready to be a server answer. The file itself lives in a temporary
// folder that goes away on return.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries,
                    Packing packing = Packing::kStored) {
  test::TempDir dir;
  const auto path = dir.path() / "a.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, content] = entries[i];
    if (name.ends_with("/")) {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The last argument tells libzip not to take over the buffer. It reads the content later,
    // while closing the archive, so the caller's entries must stay alive until then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (packing != Packing::kDeflated) {
      // Stored content appears in the archive byte for byte, which lets a test find an entry's
      // text and damage it. Deflated packing leaves libzip's default compression in place.
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (packing == Packing::kStoredWithLinkLast && i + 1 == entries.size()) {
      // For Unix entries the file mode sits in the upper 16 bits of the external attributes, hence
      // the shift. The entry's content then plays the part of the link's target.
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  // Closing is what writes the archive, so it has to come before the file is read back.
  zip_close(archive);
  return readFile(path);
}

// Every plain file below the folder, by its path relative to it.
std::map<std::string, std::string> filesBelow(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  // A missing folder counts as empty; the directory iterator would throw on it.
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = readFile(entry.path());
  }
  return files;
}

class Minimaps : public testing::Test {
 protected:
  std::filesystem::path minimap() const { return app_.appDirectory() / "minimap"; }
  // What the installation folder holds besides the minimap: nothing of a download's own.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app_.appDirectory())) {
      const std::string name = entry.path().filename().string();
      if (name != "minimap") names.push_back(name);
    }
    return names;
  }

  ScriptedServer server_;
  // The setup function runs while the app is being built and asks the server for addresses, so the
  // server must be declared first. Clearing the table keeps the tests away from the addresses the
  // app has by default.
  TestApp app_{server_.url("/"), [this](AppSetup& setup) {
                 setup.mapArchiveUrls.clear();
                 for (int i = 0; i < 5; ++i)
                   setup.mapArchiveUrls.push_back(server_.url("/maps/" + std::to_string(i) + ".zip"));
               }};
};

TEST_F(Minimaps, AnArchiveFillsTheMinimapFolderAndKeepsWhatItDoesNotName) {
  // Entry names begin with the folder itself: minimap/sub/b.png lands at sub/b.png inside the
  // minimap folder. Of the files already there, only a.png is named by the archive and replaced.
  server_.set("/maps/0.zip", makeZip({{"minimap/", ""}, {"minimap/a.png", "aaa"}, {"minimap/sub/b.png", "bbbb"}}));
  writeFile(minimap() / "a.png", "old a");
  writeFile(minimap() / "other.png", "left alone");
  writeFile(minimap() / "mine/notes.txt", "the player's own");
  const auto done = app_->mapDownloads().download(0);
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(filesBelow(minimap()), (std::map<std::string, std::string>{{"a.png", "aaa"},
                                                                       {"mine/notes.txt", "the player's own"},
                                                                       {"other.png", "left alone"},
                                                                       {"sub/b.png", "bbbb"}}));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // Progress counts archives, not the files inside them, so two unpacked pictures still make one.
  EXPECT_EQ(app_->installer().progress().downloadedFiles(), 1);
  EXPECT_EQ(app_->installer().progress().totalFiles(), 1);
  EXPECT_EQ(app_->installer().progress().totalBytes(), app_->installer().progress().downloadedBytes());
  EXPECT_NE(app_.log().find("msg=\"Downloading " + server_.url("/maps/0.zip") + "\""), std::string::npos);
}

TEST_F(Minimaps, AnArchiveWithoutLengthShowsMinusOne) {
  // The picture is stored uncompressed, so the archive is its 100,000 bytes plus the zip's own
  // headers, and the bytes downloaded must exceed that number.
  Answer chunked(200, makeZip({{"minimap/a.png", std::string(100'000, 'a')}}));
  chunked.withoutContentLength = true;
  server_.set("/maps/1.zip", chunked);
  ASSERT_TRUE(app_->mapDownloads().download(1).has_value());
  EXPECT_EQ(app_->installer().progress().totalBytes(), -1);
  EXPECT_GT(app_->installer().progress().downloadedBytes(), 100'000);
  EXPECT_EQ(app_->installer().progress().downloadedFiles(), 1);
}

// Any failure is logged and returned, and leaves the old folder exactly as
// it was, nothing outside it, and nothing of the download's own.
TEST_F(Minimaps, AFailureChangesNothingAndIsReported) {
  std::string crc = makeZip({{"minimap/first.png", "first entry"}, {"minimap/second.png", "second entry bytes"}});
  // Changing one letter inside the stored content leaves the recorded checksum wrong. The entry
  // before it is intact, so the damage shows only after a good file has been read, and that file
  // must not reach the folder either.
  crc[crc.find("second entry bytes")] = 'S';
  struct Case {
    std::string label;
    std::optional<std::string> body;  // what the server has at /maps/2.zip, or nothing for a 404
    std::string error;
  };
  // Two of the refused archives begin with a harmless entry, which must not be applied when a
  // later one is turned down. In the last case 20 MiB of zeros deflate to about 20 KB, roughly a
  // thousand times smaller and well past the limit of 100.
  const Case cases[] = {
      {"404", std::nullopt, "servidor respondeu 404 Not Found"},
      {"not a zip", std::string("this is not a zip"), "o arquivo de minimapa esta danificado"},
      {"climbs out", makeZip({{"minimap/a.png", "x"}, {"../outside.dll", "x"}}),
       R"(a entrada "../outside.dll" do arquivo sai da pasta de destino)"},
      {"absolute", makeZip({{"/abs.dll", "x"}}), R"(a entrada "/abs.dll")"},
      {"drive", makeZip({{"C:/x.dll", "x"}}), R"(a entrada "C:/x.dll")"},
      {"outside the map folder", makeZip({{"minimap/a.png", "x"}, {"init.lua", "evil"}}),
       R"(a entrada "init.lua" do arquivo fica fora da pasta minimap)"},
      {"crc", crc, "o arquivo de minimapa esta danificado"},
      {"bomb", makeZip({{"minimap/a.png", std::string(20 * 1024 * 1024, '\0')}}, Packing::kDeflated),
       "o arquivo de minimapa descompacta mais de 100 vezes o seu tamanho"},
  };
  // Both names also occur in the failing archives, so a partly applied download would change their
  // content.
  writeFile(minimap() / "first.png", "the good first");
  writeFile(minimap() / "a.png", "old a");
  const auto before = filesBelow(minimap());
  for (const Case& c : cases) {
    if (c.body)
      server_.set("/maps/2.zip", *c.body);
    else
      server_.remove("/maps/2.zip");
    const auto done = app_->mapDownloads().download(2);
    ASSERT_FALSE(done.has_value()) << c.label;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(done.error().text().rfind("nao foi possivel baixar o minimapa: ", 0), 0u) << done.error().text();
    EXPECT_NE(done.error().text().find(c.error), std::string::npos) << c.label << ": " << done.error().text();
    EXPECT_NE(app_.log().find("level=error msg=\"Error downloading " + server_.url("/maps/2.zip") + ": "),
              std::string::npos)
        << c.label << "\n"
        << app_.log();
    EXPECT_EQ(app_->installer().progress().downloadedFiles(), 0) << c.label;
    EXPECT_EQ(filesBelow(minimap()), before) << c.label;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.label;
  }
  // These are the places the climbing and the absolute entry would have reached if their names had
  // been followed.
  EXPECT_FALSE(std::filesystem::exists(app_.appDirectory().parent_path() / "outside.dll"));
  EXPECT_FALSE(std::filesystem::exists("/abs.dll"));
}

TEST_F(Minimaps, ASymbolicLinkEntryIsAPlainFile) {
  server_.set("/maps/3.zip", makeZip({{"minimap/link", "/etc/passwd"}}, Packing::kStoredWithLinkLast));
  ASSERT_TRUE(app_->mapDownloads().download(3).has_value());
  EXPECT_FALSE(std::filesystem::is_symlink(minimap() / "link"));
  // The text that would have been the link's target is kept as ordinary content.
  EXPECT_EQ(readFile(minimap() / "link"), "/etc/passwd");
}

// A link planted where the folder goes is replaced, never written through.
TEST_F(Minimaps, NothingIsWrittenThroughALinkedFolder) {
  test::TempDir outside;
  writeFile(outside.path() / "a.png", "not the launcher's");
  // The installation folder must exist before a link can be placed in it.
  std::filesystem::create_directories(app_.appDirectory());
  std::filesystem::create_directory_symlink(outside.path(), minimap());
  server_.set("/maps/0.zip", makeZip({{"minimap/a.png", "map"}}));
  ASSERT_TRUE(app_->mapDownloads().download(0).has_value());
  // The archive holds a file of the same name as the one behind the link, so writing through the
  // link would have changed it.
  EXPECT_EQ(readFile(outside.path() / "a.png"), "not the launcher's");
  EXPECT_FALSE(std::filesystem::is_symlink(minimap()));
  EXPECT_EQ(filesBelow(minimap()), (std::map<std::string, std::string>{{"a.png", "map"}}));
}

// The archive passes through a private file of its own in the temporary
// folder: a name planted there is neither used nor written through, and
// nothing is left behind, whether the download works or not.
TEST_F(Minimaps, TheTemporaryArchiveIsPrivateAndRemoved) {
  test::TempDir temporary;
  const char* saved = getenv("TMPDIR");
  // The value is copied because the pointer from getenv may no longer be valid once the variable
  // is set.
  const std::string savedValue = saved == nullptr ? "" : saved;
  setenv("TMPDIR", temporary.path().c_str(), 1);
  writeFile(temporary.path() / "victim", "precious");
  // The planted link leads to a file with known content, so any write through that name would show
  // in it.
  std::filesystem::create_symlink(temporary.path() / "victim", temporary.path() / "minimap");
  server_.set("/maps/0.zip", makeZip({{"minimap/a.png", "aaa"}}));
  ASSERT_TRUE(app_->mapDownloads().download(0).has_value());
  EXPECT_EQ(readFile(minimap() / "a.png"), "aaa");
  EXPECT_FALSE(app_->mapDownloads().download(1).has_value());  // a 404
  // A variable that was not set is removed again, since an empty value is not the same as none.
  if (saved == nullptr)
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", savedValue.c_str(), 1);
  EXPECT_EQ(readFile(temporary.path() / "victim"), "precious");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(temporary.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  // Only the two planted names remain after one download that worked and one that failed.
  EXPECT_EQ(left, (std::vector<std::string>{"minimap", "victim"}));
}

TEST_F(Minimaps, AnIndexOutsideTheTableIsAnEmptyUrl) {
  // The table holds indexes 0 to 4, so 5 is the first one past its end, and -1 checks the other
  // side.
  for (int64_t index : {5, -1}) {
    EXPECT_FALSE(app_->mapDownloads().download(index).has_value());
    EXPECT_EQ(app_->installer().progress().totalFiles(), 1);
    EXPECT_EQ(app_->installer().progress().downloadedFiles(), 0);
  }
  // The address in the message is empty, which leaves nothing between "downloading" and the colon.
  // The log covers both passes of the loop, hence two.
  EXPECT_EQ(test::countOf(app_.log(), "level=error msg=\"Error downloading : "), 2u) << app_.log();
}

TEST(MinimapsCli, AFailureExitsOneWithThePlayersLine) {
  test::TempHome home;
  // The method's name and its argument are passed as text. The failure has to show both in the
  // exit status and at the very start of the error output.
  const auto run = test::runProcess({LAUNCHER_CLI_PATH, "call", "DownloadMaps", "7"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err.rfind("nao foi possivel baixar o minimapa: ", 0), 0u) << run.err;
}

}  // namespace
}  // namespace launcher
