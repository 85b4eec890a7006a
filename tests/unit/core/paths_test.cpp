/*
 * Tests how manifest paths are judged, joined to a folder and looked up on disk. safeRelativePath
 * is the strict step: it tidies a path and refuses it when it leaves the folder, is absolute, is
 * too long or deep, or names a file the launcher keeps for itself. joinBelow refuses nothing and
 * instead drops whatever would climb out. These two work on text alone, while fileExists and
 * filesHoldTheSame are tried on real files in a temporary folder.
 */
#include "core/paths.h"
#include "core/sha256.h"

#include <gtest/gtest.h>

#include "base/quote.h"
#include "core/own_files.h"
#include "support/temp_home.h"
#include "support/text.h"

namespace launcher {
namespace {

using test::TempDir;
using test::writeFile;

TEST(SafeRelativePath, AcceptsPathsThatStayInside) {
  // Accepted paths come back tidied, with backslashes on each system. "a/b/../../c" goes down two
  // levels, back up two and leaves "c"; a single leading separator stays. When tidying would bring
  // a name with a colon to the front, as in "a/../c:x", the result starts with ".\\" so that it
  // does not read as a drive.
  const std::pair<std::string, std::string> cases[] = {
      {"a/./b//c", "a\\b\\c"},
      {"a/../b", "b"},
      {"/x", "\\x"},
      {"data\\things\\file.dat", "data\\things\\file.dat"},
      {"bin/client.exe", "bin\\client.exe"},
      {"a/b/../../c", "c"},
      {"./init.lua", "init.lua"},
#ifndef _WIN32         // on Windows a ':' names a drive or a stream
      {"C:x", "C:x"},  // drive-relative, not absolute
      {"a/../c:x", ".\\c:x"},
#endif
      {"dir/", "dir"},
      // Names that only look like the launcher's own are the game's.
      {"data/config.toml", "data\\config.toml"},
#ifndef _WIN32
      {"Config.toml", "Config.toml"},  // on Windows this is config.toml itself
#endif
      {"client.json.bak", "client.json.bak"},
      {".launcher-update-notes", ".launcher-update-notes"},
#ifdef _WIN32  // "?" is no name's on Windows
      {"S\xc3\xa3o Paulo/\xc3\xa7 100%#.txt", "S\xc3\xa3o Paulo\\\xc3\xa7 100%#.txt"},
#else
      {"S\xc3\xa3o Paulo/\xc3\xa7 100%#?.txt", "S\xc3\xa3o Paulo\\\xc3\xa7 100%#?.txt"},
#endif
      {std::string(246, 'n'), std::string(246, 'n')},
  };
  for (const auto& [input, expected] : cases) {
    const auto result = safeRelativePath(input);
    // ASSERT, because the result may be dereferenced only when it holds a value.
    ASSERT_TRUE(result.has_value()) << input << ": " << result.error().text();
    EXPECT_EQ(*result, expected) << input;
  }
}

TEST(SafeRelativePath, RejectsPathsThatLeaveOrAreAbsolute) {
  // The message quotes the path as it was given, yet the judgement falls on the tidied one:
  // "data/../config.toml" is refused because it comes down to config.toml, and "a/.." because
  // nothing is left of it. In "a/../../x" the second ".." already climbs out. One leading slash
  // passes in the test above, two are refused as a server path.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(caminho inseguro no manifesto: "")"},
      {".", R"(caminho inseguro no manifesto: ".")"},
      {"..", R"(caminho inseguro no manifesto: "..")"},
      {"../x", R"(caminho inseguro no manifesto: "../x")"},
      {"a/../../x", R"(caminho inseguro no manifesto: "a/../../x")"},
      {"C:/x", R"(caminho inseguro no manifesto: "C:/x")"},
      {"C:\\x", R"(caminho inseguro no manifesto: "C:\\x")"},
      {"//server/share/x", R"(caminho inseguro no manifesto: "//server/share/x")"},
      {"\\\\?\\C:\\x", R"(caminho inseguro no manifesto: "\\\\?\\C:\\x")"},
      {"a/..", R"(caminho inseguro no manifesto: "a/..")"},
      {"tab\t/../..", R"(caminho inseguro no manifesto: "tab\t/../..")"},
      // Control characters: a NUL would cut the name where the system reads it.
      {std::string("a.txt\0.evil", 11), R"(caminho inseguro no manifesto: "a.txt\x00.evil")"},
      {"data/tab\tname", R"(caminho inseguro no manifesto: "data/tab\tname")"},
      {"data/del\x7f", R"(caminho inseguro no manifesto: "data/del\x7f")"},
      // The launcher's own files in the installation folder.
      {"config.toml", R"(caminho inseguro no manifesto: "config.toml")"},
#ifdef _WIN32
      {"Config.TOML", R"(caminho inseguro no manifesto: "Config.TOML")"},
#endif
      {"/config.toml", R"(caminho inseguro no manifesto: "/config.toml")"},
      {"data/../config.toml", R"(caminho inseguro no manifesto: "data/../config.toml")"},
      {"client.json", R"(caminho inseguro no manifesto: "client.json")"},
      {"assets.json.previous", R"(caminho inseguro no manifesto: "assets.json.previous")"},
      {"client.json.tmp-1234", R"(caminho inseguro no manifesto: "client.json.tmp-1234")"},
      {"config.toml.tmp-99", R"(caminho inseguro no manifesto: "config.toml.tmp-99")"},
      {".launcher-update", R"(caminho inseguro no manifesto: ".launcher-update")"},
      {".launcher-update/repair-required", R"(caminho inseguro no manifesto: ".launcher-update/repair-required")"},
      {".\\.launcher-update\\staging\\x", R"(caminho inseguro no manifesto: ".\\.launcher-update\\staging\\x")"},
      // Longer than the file system takes (with room for the staging suffixes).
      {"data/" + std::string(250, 'n'), R"(caminho inseguro no manifesto: "data/)" + std::string(250, 'n') + "\""},
      {std::string(256, 'd') + "/x", R"(caminho inseguro no manifesto: ")" + std::string(256, 'd') + "/x\""},
  };
  for (const auto& [input, expected] : cases) {
    const auto result = safeRelativePath(input);
    ASSERT_FALSE(result.has_value()) << input;
    EXPECT_EQ(result.error().text(), expected);
  }
}

// Every name the launcher keeps for itself, and every copy it makes of one,
// is refused: a name added to the list later is guarded by construction.
TEST(SafeRelativePath, RejectsEveryOwnNameAndEveryCopyOfOne) {
  std::vector<std::string> names;
  for (const std::string_view file : own::kFiles) {
    names.emplace_back(file);
    // The "1" stands for the part that varies after such a suffix, as the 99 does in
    // config.toml.tmp-99 above. The two suffixes after this loop are complete endings and get
    // nothing added.
    for (const std::string_view suffix : own::kCopySuffixes)
      names.push_back(std::string(file) + std::string(suffix) + "1");
    names.push_back(std::string(file) + std::string(own::kFormerSuffix));
    names.push_back(std::string(file) + std::string(own::kFreshSuffix));
  }
  for (const std::string_view below : {own::kStagingFolder, own::kBackupFolder, own::kRepairMarker, own::kLockFile}) {
    names.push_back(std::string(own::kUpdateFolder) + "/" + std::string(below));
  }
  for (const std::string& name : names) {
    EXPECT_FALSE(safeRelativePath(name).has_value()) << name;
    // The same file in another spelling: the comparison with the own names must come after
    // tidying.
    EXPECT_FALSE(safeRelativePath("./" + name).has_value()) << name;
  }
  // One folder down the same name belongs to the game, so the guard must not go by the file name
  // alone.
  EXPECT_TRUE(safeRelativePath("data/" + std::string(own::kAcceptedReleaseFile)).has_value()) << "only at the top";
}

#ifdef _WIN32
// Names Windows takes for something else than a file of that name: opened
// as devices, stripped of their last dot or space, or read as a drive or a stream.
TEST(SafeRelativePath, RejectsNamesWindowsReadsAsSomethingElse) {
  for (const std::string path :
       {"C:x", "data/C:\\x", "\\\\server\\share", "CON", "nul", "data/COM1", "aux.txt", "LPT9.dat", "Con .txt", "a.",
        "data/a ", "trail./x", "a.txt:evil", "a.txt::$DATA", "q?.txt", "pipe|name", "star*.dat"}) {
    const auto result = safeRelativePath(path);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().text(), "caminho inseguro no manifesto: " + quoteText(path)) << path;
  }
  // Near misses that must stay usable: device names take one digit, so COM10 and a bare COM are
  // ordinary, and "console.txt" merely begins like CON.
  for (const std::string path : {"COM10", "console.txt", "data/nullable.dat", "a.b", ".hidden", "COM"}) {
    EXPECT_TRUE(safeRelativePath(path).has_value()) << path;
  }
}
#endif

// A path's length and depth are bounded before anything is made for it;
// a refused name is shown shortened, however long it is.
TEST(SafeRelativePath, BoundsTheLengthAndTheDepth) {
  // The count includes the file itself: levels(3) gives "d/d/f".
  const auto levels = [](int count) {
    std::string path;
    for (int i = 0; i < count - 1; ++i) path += "d/";
    return path + "f";
  };
  // Four names of 200, four slashes and one name of 220 make 800 + 4 + 220 = 1024 bytes, with each
  // single name well within its own limit.
  const std::string longest = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/" +
                              std::string(200, 'd') + "/" + std::string(220, 'e');
  ASSERT_EQ(longest.size(), 1024u);
  // "./" makes the last path 1026 bytes long as given, and it still passes: the limit counts the
  // tidied path.
  for (const std::string& accepted : {levels(64), longest, "./" + longest}) {
    EXPECT_TRUE(safeRelativePath(accepted).has_value()) << accepted.size();
  }
  // The first two break one limit each: 65 levels are just 129 bytes long, and the extra "e" makes
  // 1025 bytes in five levels.
  for (const std::string& refused : {levels(65), longest + "e", levels(2000), std::string(1'000'000, 'x')}) {
    const auto result = safeRelativePath(refused);
    ASSERT_FALSE(result.has_value()) << refused.size();
    EXPECT_EQ(result.error().text(), "caminho inseguro no manifesto: " + quoteShortened(refused, kShownNameLimit));
    // The bound holds for the name of a million letters too, so a hostile manifest cannot flood
    // the log or the screen.
    EXPECT_LE(result.error().text().size(), 340u);
  }
}

TEST(JoinBelow, NeverLeavesTheDirectory) {
  // A ".." at the top has nothing to remove and is dropped, so "../../etc/passwd" lands in
  // /app/etc/passwd. Leading separators are dropped as well; otherwise "/abs/path" would replace
  // the folder instead of going below it.
  const std::pair<std::string, std::string> cases[] = {
      {"\\x", "/app/x"}, {"a\\b\\c", "/app/a/b/c"},      {"../../etc/passwd", "/app/etc/passwd"}, {"..\\..", "/app"},
      {"", "/app"},      {"/abs/path", "/app/abs/path"}, {"a//b/./c/../d", "/app/a/b/d"},
  };
  for (const auto& [relative, expected] : cases) {
    // Separators are the system's own: "\\" on Windows.
    EXPECT_EQ(joinBelow("/app", relative).native(), std::filesystem::path(expected).make_preferred().native())
        << relative;
  }
  EXPECT_EQ(joinBelow("/home/u/.config/Z/", "bin\\client").native(),
            std::filesystem::path("/home/u/.config/Z/bin/client").make_preferred().native());
}

TEST(FileExists, OnlyAnAnsweredAbsenceIsFalse) {
  TempDir dir;
  writeFile(dir.path() / "file", "x");
  EXPECT_TRUE(fileExists(dir.path() / "file"));
  // A folder counts as existing too, not just a file.
  EXPECT_TRUE(fileExists(dir.path()));
  EXPECT_FALSE(fileExists(dir.path() / "missing"));
  EXPECT_FALSE(fileExists(dir.path() / "missing" / "deeper"));
#ifndef _WIN32  // creating links takes a privilege on Windows
  // The link itself is there but its target is not: the answer is about the target.
  std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  EXPECT_FALSE(fileExists(dir.path() / "dangling"));
#endif
}

TEST(FilesHoldTheSame, ComparesEveryByteAcrossTheBuffer) {
  test::TempDir folder;
  const std::string base = test::randomBytes(200 * 1024 + 3, 5);
  std::string lastByte = base, midway = base;
  // Flipping one bit keeps the length, so a comparison of sizes cannot find the difference; the
  // content has to be read to its last byte.
  lastByte.back() ^= 1;
  // Offset 65536, the first byte after 64 KiB.
  midway[64 * 1024] ^= 1;
  const std::pair<std::string, bool> cases[] = {
      {base, true}, {lastByte, false}, {midway, false}, {base + "x", false}, {base.substr(0, 64 * 1024), false},
      {"", false},
  };
  const std::filesystem::path reference = folder.path() / "reference";
  test::writeFile(reference, base);
  for (const auto& [content, same] : cases) {
    // The same file is rewritten in each round. The empty content must stay the last case, because
    // the final check below compares "other" with an empty file.
    test::writeFile(folder.path() / "other", content);
    EXPECT_EQ(filesHoldTheSame(reference, folder.path() / "other"), same) << content.size();
  }
  EXPECT_FALSE(filesHoldTheSame(reference, folder.path() / "missing"));
  test::writeFile(folder.path() / "empty", "");
  EXPECT_TRUE(filesHoldTheSame(folder.path() / "empty", folder.path() / "other"));
}

}  // namespace
}  // namespace launcher
