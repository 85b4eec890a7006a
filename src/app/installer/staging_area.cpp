// Pruning the staging area: it holds this run's files and nothing else.

#include "app/installer/staging_area.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/path_text.h"
#include "core/resumable_download.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// The comparable form of a path below the staging area, whatever its separators.
std::string stagingKey(std::string relative) {
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return platform::fileNameKey(relative);
}

std::set<std::string> wantedKeys(const std::vector<StagedEntry>& entries) {
  std::set<std::string> wanted;
  for (const StagedEntry& entry : entries) {
    const std::string key = stagingKey(entry.relative());
    wanted.insert(key);
    // A partial download may be continued; the stager decides whether it is still this entry's.
    for (const std::string_view suffix : {kPartialSuffix, kPatchPartialSuffix}) {
      const std::string partial = key + std::string(suffix);
      wanted.insert(partial);
      wanted.insert(stagingKey(pathText(partialRecordOf(partial))));
    }
  }
  return wanted;
}

}  // namespace

void pruneStaging(FileSystem& fileSystem, const std::filesystem::path& staging,
                  const std::vector<StagedEntry>& entries) {
  const std::set<std::string> wanted = wantedKeys(entries);
  std::vector<std::filesystem::path> folders;
  std::error_code code;
  for (auto it = std::filesystem::recursive_directory_iterator(staging, code);
       !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
    const std::filesystem::path& path = it->path();
    if (it->is_directory(code) && !it->is_symlink(code)) {
      folders.push_back(path);
    } else if (!wanted.contains(stagingKey(pathText(path.lexically_relative(staging))))) {
      (void)fileSystem.remove(path);
    }
  }
  // Deepest first; a folder that still holds a wanted file stays.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::error_code ignored;
    if (std::filesystem::is_empty(*it, ignored)) (void)fileSystem.remove(*it);
  }
}

}  // namespace launcher
