// Clearing the launcher's disposable data; the game's files stay.

#include <algorithm>

#include "app/folders.h"
#include "app/support/support_tools.h"
#include "base/path_text.h"
#include "core/own_files.h"
#include "core/paths.h"

namespace launcher {

// Removes the two manifest copies from the installation, then everything in the cache folder but
// the current log. The text returned is meant for the player; details go to the log.
std::string SupportTools::clearCache() {
  int64_t removed = 0;
  const std::filesystem::path folder = installer_.appDirectory();
  auto cacheFolder = cacheDirectory(appName_);
  // Emptying a cache that is (or holds, or lies in) the installation would
  // delete the game and the launcher's own files.
  if (cacheFolder && foldersOverlap(*cacheFolder, folder)) {
    logger_.error("Refusing to clear the launcher cache: the cache folder %s and the installation %s overlap",
                  *cacheFolder, folder);
    return "Não foi possível limpar o cache: a pasta do cache e a pasta do jogo se sobrepõem. Nada foi apagado.";
  }
  // These copies lie among the game's files, so they are removed by name and never by listing the
  // folder.
  for (const std::string_view name : {own::kClientManifestCopy, own::kAssetsManifestCopy}) {
    const std::filesystem::path manifest = joinBelow(folder, name);
    // A folder under a manifest's name is reported and kept.
    if (std::filesystem::is_directory(manifest)) {
      logger_.error("Failed to remove cached manifest %s: %v", manifest,
                    systemError("remove", pathText(manifest), std::make_error_code(std::errc::is_a_directory)));
      continue;
    }
    if (auto gone = fileSystem_.remove(manifest)) {
      ++removed;
    } else if (!gone.error().is(std::errc::no_such_file_or_directory)) {
      logger_.error("Failed to remove cached manifest %s: %v", manifest, gone.error());
    }
  }

  // The paths are collected before any is removed, because deleting while a directory iterator
  // runs may or may not change what it visits.
  std::vector<std::filesystem::path> entries;
  if (const auto& cache = cacheFolder) {
    std::error_code code;
    for (std::filesystem::directory_iterator it(*cache, code), end; !code && it != end; it.increment(code)) {
      entries.push_back(it->path());
    }
    // A cache folder that doesn't exist simply has no entries. Any other error returns before a
    // cache entry is removed, though the manifest copies may already be gone.
    if (code && code != std::errc::no_such_file_or_directory) {
      logger_.error("Failed to read launcher cache: %v", systemError("open", pathText(*cache), code));
      return "Não foi possível limpar o cache. Consulte o log.";
    }
  } else {
    logger_.error("Failed to read launcher cache: %v", cache.error());
    return "Não foi possível limpar o cache. Consulte o log.";
  }
  std::sort(entries.begin(), entries.end());
  for (const std::filesystem::path& entry : entries) {
    // The current log stays, since the logger may be writing to it. The rotated "launcher.log.1"
    // has another name and is removed.
    if (entry.filename() == "launcher.log") continue;
    if (auto gone = fileSystem_.removeAll(entry); !gone) {
      // One entry that can't be removed doesn't stop the rest; it is logged and left out of the
      // count.
      logger_.error("Failed to remove cache entry %s: %v", entry, gone.error());
    } else {
      ++removed;
    }
  }
  logger_.info("Launcher cache cleared: %d entries removed", removed);
  return "Cache do launcher limpo. Seus arquivos do jogo foram preservados.";
}

}  // namespace launcher
