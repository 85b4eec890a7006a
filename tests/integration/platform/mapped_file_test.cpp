// A mapped snapshot of a file against another program shrinking the file underneath.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/temp_home.h"
#include "support/text.h"

namespace launcher {
namespace {

// Read through a plain mapping, the pages past the new end would be a SIGBUS.
TEST(MappedFileSnapshot, KeepsItsBytesWhenTheFileShrinksAndLeavesNothingBehind) {
  test::TempDir folder;
  const std::filesystem::path file = folder.path() / "installed.dat";
  const std::filesystem::path scratch = folder.path() / "installed.dat.reference";
  const std::string content = test::randomBytes(3 * 1024 * 1024 + 17, 7);
  test::writeFile(file, content);

  auto snapshot = platform::MappedFile::snapshotForReading(file, scratch);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().logText();
  EXPECT_FALSE(std::filesystem::exists(scratch));
  std::filesystem::resize_file(file, 10);

  const auto bytes = snapshot->bytes();
  EXPECT_EQ(std::string_view(bytes.data(), bytes.size()), content);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(MappedFileSnapshot, ALinkAtTheScratchNameIsNeverWrittenThrough) {
  test::TempDir folder;
  const std::filesystem::path victim = folder.path() / "victim";
  test::writeFile(folder.path() / "installed.dat", "reference");
  test::writeFile(victim, "untouched");
  std::filesystem::create_symlink(victim, folder.path() / "scratch");
  EXPECT_FALSE(platform::MappedFile::snapshotForReading(folder.path() / "installed.dat", folder.path() / "scratch"));
  EXPECT_EQ(test::readFile(victim), "untouched");
}

}  // namespace
}  // namespace launcher
