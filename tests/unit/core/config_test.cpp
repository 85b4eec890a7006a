/*
 * Exercises ConfigStore around its file cycle: values are set in memory or read from TOML,
 * rendered in one fixed form, written and read back. Tests that need a file make their own
 * TempDir, and a store sees a file's values only once read() has run. The failure tests check that
 * a bad read leaves the store empty, that a failed write names its path, and that a full disk
 * spares the old file.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace launcher {
namespace {

using test::TempDir;
using test::writeFile;

// The path is set first because the content goes to whatever store.file() returns. Nothing is
// loaded here; that takes a read() by the caller.
void pointAtFile(ConfigStore& store, const TempDir& dir, const std::string& content) {
  store.setFile(dir.path() / "config.toml");
  writeFile(store.file(), content);
}

// Keys go in unsorted and come out sorted, with plain values ahead of the tables, because a key
// after a [table] header would belong to that table. Text holding a single quote or a line break
// moves from single to double quotes, and 2.0 keeps its fraction so that it reads back as a float.
TEST(ConfigStore, RendersTheFixedFileForm) {
  ConfigStore store;
  store.set("parallel", ConfigValue{int64_t{8}});
  store.set("base_url", ConfigValue{std::string("https://example.invalid/downloads/client/")});
  store.set("enableLocal", ConfigValue{true});
  store.set("name", ConfigValue{std::string("it's")});
  store.set("multi", ConfigValue{std::string("a\nb\tc\\d\"e")});
  store.set("ratio", ConfigValue{2.0});
  store.set("list", ConfigValue{ConfigArray{ConfigValue{int64_t{1}}, ConfigValue{std::string("x")}}});
  store.set("zeta", ConfigValue{ConfigTable{{"b", ConfigValue{false}}, {"a", ConfigValue{int64_t{-1}}}}});
  store.set("alpha", ConfigValue{ConfigTable{{"key", ConfigValue{std::string("v")}},
                                             {"inner", ConfigValue{ConfigTable{{"x", ConfigValue{int64_t{1}}}}}}}});

  EXPECT_EQ(store.render(),
            "base_url = 'https://example.invalid/downloads/client/'\n"
            "enablelocal = true\n"
            "list = [1, 'x']\n"
            "multi = \"a\\nb\\tc\\\\d\\\"e\"\n"
            "name = \"it's\"\n"
            "parallel = 8\n"
            "ratio = 2.0\n"
            "\n[alpha]\n"
            "key = 'v'\n"
            "\n[alpha.inner]\n"
            "x = 1\n"
            "\n[zeta]\n"
            "a = -1\n"
            "b = false\n");
}

TEST(ConfigStore, RenderedFileReadsBackTheSame) {
  TempDir dir;
  ConfigStore store;
  pointAtFile(store, dir, R"(
    # a hand-written file
    Base_URL = "http://127.0.0.1:8080/"
    [Window]
    Width = 760
    title = 'x \ y'
    when = 1979-05-27T07:32:00Z
  )");
  ASSERT_TRUE(store.read().has_value());
  ASSERT_TRUE(store.write().has_value());

  // A second store holds nothing in memory, so equal renders show that the file alone carries
  // every value over.
  ConfigStore again;
  again.setFile(store.file());
  ASSERT_TRUE(again.read().has_value());
  EXPECT_EQ(again.render(), store.render());
  EXPECT_EQ(store.render(),
            "base_url = 'http://127.0.0.1:8080/'\n"
            "\n[window]\n"
            "title = 'x \\ y'\n"
            "when = 1979-05-27T07:32:00Z\n"
            "width = 760\n");
}

TEST(ConfigStore, KeysAreCaseInsensitiveAndLowerCaseWins) {
  TempDir dir;
  ConfigStore store;
  // The lower-case spelling stands between the other two, so neither taking the first value (5)
  // nor the last (6) would give 4.
  pointAtFile(store, dir, "Parallel = 5\nparallel = 4\nLOG_LEVEL = 'debug'\nPARALLEL = 6\n");
  ASSERT_TRUE(store.read().has_value());
  EXPECT_EQ(store.getInteger("PaRaLLeL"), 4);
  EXPECT_EQ(store.getString("log_level"), "debug");
  EXPECT_EQ(store.render(), "log_level = 'debug'\nparallel = 4\n");
}

TEST(ConfigStore, IntegersFromNumbersAndDigitTextsOnly) {
  TempDir dir;
  ConfigStore store;
  // Text counts as an integer only if all of it is one: '16' and '-3' do, '1x' and '' don't. The
  // float 8.0 isn't narrowed, and true isn't taken for 1.
  pointAtFile(store, dir, "a = 16\nb = '16'\nc = 8.0\nd = true\ne = '1x'\nf = '-3'\ng = ''\n");
  ASSERT_TRUE(store.read().has_value());
  EXPECT_EQ(store.getInteger("a"), 16);
  EXPECT_EQ(store.getInteger("b"), 16);
  EXPECT_EQ(store.getInteger("c"), std::nullopt);
  EXPECT_EQ(store.getInteger("d"), std::nullopt);
  EXPECT_EQ(store.getInteger("e"), std::nullopt);
  EXPECT_EQ(store.getInteger("f"), -3);
  EXPECT_EQ(store.getInteger("g"), std::nullopt);
  EXPECT_EQ(store.getInteger("missing"), std::nullopt);
  EXPECT_EQ(store.getBool("d"), true);
  EXPECT_EQ(store.getBool("a"), std::nullopt);
}

TEST(ConfigStore, InvalidOrMissingFileLeavesTheStoreEmpty) {
  TempDir dir;
  ConfigStore invalid;
  // The first line is valid TOML, yet it must not survive the error in the second.
  pointAtFile(invalid, dir, "parallel = 4\nthis is not toml\n");
  EXPECT_FALSE(invalid.read().has_value());
  EXPECT_EQ(invalid.render(), "");

  ConfigStore missing;
  missing.setFile(dir.path() / "absent.toml");
  EXPECT_FALSE(missing.read().has_value());
  EXPECT_EQ(missing.render(), "");
}

TEST(ConfigStore, WriteFailureNamesTheFile) {
  TempDir dir;
  ConfigStore store;
  store.setFile(dir.path());  // a folder can't be opened for writing
  store.set("parallel", ConfigValue{int64_t{8}});
  const auto written = store.write();
  ASSERT_FALSE(written.has_value());
#ifdef _WIN32  // the system's own words
  EXPECT_TRUE(written.error().text().starts_with("rename " + dir.path().string() + ": ")) << written.error().text();
#else
  EXPECT_EQ(written.error().text(), "rename " + dir.path().string() + ": is a directory");
#endif
}

// No room for the new file: the old one stays whole, and the failure says why.
TEST(ConfigStore, AFullDiskKeepsTheOldFile) {
  // Each open through this file system fails, whatever the mode. The helpers writeFile and
  // readFile aren't given it, so the old content can still be set up and checked.
  class FullDisk : public ForwardingFileSystem {
   public:
    Result<platform::File> openFile(const std::filesystem::path& path, platform::OpenMode, unsigned) override {
      return fail(systemError("open", path.string(), std::make_error_code(std::errc::no_space_on_device)));
    }
  };
  TempDir dir;
  FullDisk full;
  ConfigStore store(full);
  pointAtFile(store, dir, "parallel = 4\n");
  store.set("parallel", ConfigValue{int64_t{8}});
  const auto written = store.write();
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().is(std::errc::no_space_on_device)) << written.error().text();
  EXPECT_EQ(test::readFile(store.file()), "parallel = 4\n");
}

}  // namespace
}  // namespace launcher
