#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_system.h"

namespace launcher::test {

// A rename that is to fail: the `occurrence`-th (1: the first) of those the
// rule matches, or every one of them (kEveryTime).
inline constexpr int kEveryTime = 0;
struct RenameFault {
  std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> matches;
  int occurrence = 1;
};

// Renames out of a folder of the given name to a place outside it (a staged
// file moved from below "staging/" into the installation, say); renames
// within the folder (the staging's own steps) are not counted.
inline RenameFault renameOutOf(std::string folder, int occurrence = 1) {
  return {[folder](const std::filesystem::path& from, const std::filesystem::path& to) {
            return std::find(from.begin(), from.end(), folder) != from.end() &&
                   std::find(to.begin(), to.end(), folder) == to.end();
          },
          occurrence};
}

// Renames into a folder of the given name (a replaced file moved into "backup/", say).
inline RenameFault renameInto(std::string folder, int occurrence = 1) {
  return {[folder](const std::filesystem::path&, const std::filesystem::path& to) {
            return std::find(to.begin(), to.end(), folder) != to.end();
          },
          occurrence};
}

// Renames of a file of the given name.
inline RenameFault renameOf(std::string name, int occurrence = 1) {
  return {[name](const std::filesystem::path& from, const std::filesystem::path&) { return from.filename() == name; },
          occurrence};
}

// The real file system, except that the renames the faults name fail with an
// I/O error: a fault root can't bypass.
class FaultyFileSystem : public ForwardingFileSystem {
 public:
  explicit FaultyFileSystem(std::vector<RenameFault> faults) : faults_(std::move(faults)), seen_(faults_.size(), 0) {}

  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    bool failing = false;
    for (size_t i = 0; i < faults_.size(); ++i) {
      if (!faults_[i].matches(from, to)) continue;
      ++seen_[i];
      if (faults_[i].occurrence == kEveryTime || seen_[i] == faults_[i].occurrence) failing = true;
    }
    if (failing) {
      return fail(renameError(from.string(), to.string(), std::make_error_code(std::errc::io_error)));
    }
    return ForwardingFileSystem::rename(from, to);
  }

  // How many renames the `index`-th fault's rule has matched, failed or not.
  int matched(size_t index) const { return seen_[index]; }

 private:
  std::vector<RenameFault> faults_;
  std::vector<int> seen_;
};

// The real file system, except that it reports a disk of the given free
// size, whatever the real one has.
class DiskOfSize : public ForwardingFileSystem {
 public:
  explicit DiskOfSize(uint64_t free) : free_(free) {}
  Result<uint64_t> availableSpace(const std::filesystem::path&) override { return free_; }

 private:
  uint64_t free_;
};

}  // namespace launcher::test
