// Mapped files: a snapshot against another program shrinking the file underneath, and pages let go behind a reader.

#include <gtest/gtest.h>
#ifdef __linux__
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <numeric>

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
  // The odd 17 bytes leave the last page partly filled, so the length has to be kept exactly and
  // not rounded to whole pages.
  const std::string content = test::randomBytes(3 * 1024 * 1024 + 17, 7);
  test::writeFile(file, content);

  auto snapshot = platform::MappedFile::snapshotForReading(file, scratch);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().logText();
  // The scratch name is already gone while the snapshot is still held, so a crash from here on
  // would leave no copy in the player's folder.
  EXPECT_FALSE(std::filesystem::exists(scratch));
  // This has to come after the snapshot: it cuts the source from 3145745 bytes to 10 under a
  // reader that is about to read them all.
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
  // The link already holds the scratch name, so the call has to fail; opening through it would put
  // the reference's bytes into the victim.
  EXPECT_FALSE(platform::MappedFile::snapshotForReading(folder.path() / "installed.dat", folder.path() / "scratch"));
  EXPECT_EQ(test::readFile(victim), "untouched");
}

#ifdef __linux__
// The process's resident memory, in pages.
size_t residentPages() {
  // The first two numbers of statm are the total and the resident size, both in pages; if the file
  // can't be read, the result is 0.
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident;
}
#endif

TEST(MappedFileRelease, PagesBehindTheReaderLeaveMemoryAndReadBackUnchanged) {
  test::TempDir folder;
  const std::filesystem::path file = folder.path() / "manifest.json";
  const std::string content = test::randomBytes(32 * 1024 * 1024 + 5, 3);
  test::writeFile(file, content);
  auto mapped = platform::MappedFile::openForReading(file);
  ASSERT_TRUE(mapped.has_value()) << mapped.error().logText();
  const auto bytes = mapped->bytes();
  // Adding up the bytes touches all the pages, so this both loads the mapping and checks it. The
  // sum starts as a uint64_t, which sets the type it is added up in.
  const auto sum = [&bytes] { return std::accumulate(bytes.begin(), bytes.end(), uint64_t{0}); };
  const uint64_t expected = std::accumulate(content.begin(), content.end(), uint64_t{0});
  ASSERT_EQ(sum(), expected);  // every page read in
#ifdef __linux__
  const size_t before = residentPages();
  // The argument is an offset from the start of the mapping. Here it is 16777218, which with 4 KiB
  // pages is 4096 whole pages, so at least 3686 must leave.
  mapped->releaseBefore(bytes.size() / 2);
  const size_t half = residentPages();
  // Nine in ten: the process's other memory moves a little meanwhile.
  const size_t halfPages = bytes.size() / 2 / static_cast<size_t>(::sysconf(_SC_PAGESIZE)) * 9 / 10;
  EXPECT_GE(before - half, halfPages) << "the first half left memory";
  mapped->releaseBefore(bytes.size());
  EXPECT_GE(half - residentPages(), halfPages) << "and then the rest";
#else
  mapped->releaseBefore(bytes.size());
#endif
  // The released addresses stay valid: reading them again brings the pages back from the file with
  // the same contents.
  EXPECT_EQ(sum(), expected) << "read back from the file";
}

}  // namespace
}  // namespace launcher
