#pragma once

// The releases the patches are made from.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace launcher::publish {

// What the publisher keeps of earlier releases, below the out folder, to
// make patches from them:
//   history/releases.json              the last releases built, oldest first:
//                                      [{"revision": R, "files": {"<localfile>": "<unpackedhash>"}}]
//   history/files/<unpackedhash>.lzma  each earlier version those releases
//                                      name, packed as its package was
// A version that stays current costs nothing there (a hard link to its package).
struct Release {
  int64_t revision = 0;
  std::map<std::string, std::string> files;  // localfile -> unpackedhash
  bool operator==(const Release&) const = default;
};

inline constexpr char kHistoryFolder[] = "history";

std::filesystem::path historyFolder(const std::filesystem::path& outDir);
// Where an earlier version is kept.
std::filesystem::path keptVersion(const std::filesystem::path& outDir, const std::string& unpackedHash);

// A kept version's bytes, unpacked.
Result<std::string> unpackKeptVersion(const std::filesystem::path& outDir, const std::string& unpackedHash);

// The releases recorded; none when there is no record or it can't be read.
std::vector<Release> readReleases(const std::filesystem::path& outDir);
Result<void> writeReleases(const std::filesystem::path& outDir, const std::vector<Release>& releases);

// Keeps `package` as the earlier version `unpackedHash` unless it is kept
// already: a hard link, or a copy where links can't be made.
Result<void> keepVersion(const std::filesystem::path& outDir, const std::string& unpackedHash,
                         const std::filesystem::path& package);

// Removes every kept version no release in `releases` names.
void forgetVersionsNotIn(const std::filesystem::path& outDir, const std::vector<Release>& releases);

}  // namespace launcher::publish
