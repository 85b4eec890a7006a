/*
 * Checks the SHA-256 of files against the well-known digests of three inputs, and the errors given
 * for a folder and for a missing file.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace launcher {
namespace {

using test::TempDir;
using test::writeFile;

TEST(Sha256OfFile, DigestsWholeContentAsLowerCaseHex) {
  TempDir dir;
  writeFile(dir.path() / "empty", "");
  writeFile(dir.path() / "abc", "abc");
  // A digest that covered only the first block read, or lost its state between blocks, would pass
  // the two short files and fail here.
  std::string large(1'000'000, 'a');  // longer than the read buffer
  writeFile(dir.path() / "large", large);

  EXPECT_EQ(sha256OfFile(dir.path() / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256OfFile(dir.path() / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256OfFile(dir.path() / "large"), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256OfFile, FailsWithTheFileSystemsError) {
  TempDir dir;
  // A folder fails at different steps: Windows refuses to open it as a file, while elsewhere the
  // open succeeds and the first read fails, hence "read" in the text below.
  const auto folder = sha256OfFile(dir.path());
  ASSERT_FALSE(folder.has_value());
#ifdef _WIN32  // the system's own words
  EXPECT_TRUE(folder.error().text().starts_with("CreateFileW " + dir.path().string() + ": ")) << folder.error().text();
#else
  EXPECT_EQ(folder.error().text(), "read " + dir.path().string() + ": is a directory");
#endif

  const auto missing = sha256OfFile(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  // The error code compares alike on both systems; only the words differ.
  EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
#ifdef _WIN32
  EXPECT_TRUE(missing.error().text().starts_with("CreateFileW " + (dir.path() / "missing").string() + ": "))
      << missing.error().text();
#else
  EXPECT_EQ(missing.error().text(), "open " + (dir.path() / "missing").string() + ": no such file or directory");
#endif
}

}  // namespace
}  // namespace launcher
