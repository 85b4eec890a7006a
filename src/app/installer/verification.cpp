// Comparing the installed files with the manifests.

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/installer/installer.h"
#include "base/text.h"
#include "base/text_format.h"
#include "core/patch_reader.h"
#include "core/paths.h"
#include "core/sha256.h"

namespace launcher {
namespace {

// A check of a fresh installation lists every file: the first ones are
// enough to see what happened, and a line each would flood the log.
constexpr size_t kFilesLoggedOneByOne = 100;

// Hashing is bound by the processor once the files are cached, so more
// threads than cores only compete; fewer leave cores idle.
size_t verificationThreads(size_t entries) {
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::min(cores, entries);
}

}  // namespace

ManifestEntry withPatchFrom(ManifestEntry entry, std::string_view installedDigest) {
  // A patch said to be larger than the whole package could only cost more
  // (and would count towards the disk's room): the package comes instead.
  // A kind this launcher doesn't know is passed over for another patch.
  const auto from = std::find_if(entry.patches.begin(), entry.patches.end(), [&](const ManifestPatch& patch) {
    return !installedDigest.empty() && equalIgnoringCase(patch.from, installedDigest) && patchKindNamed(patch.kind) &&
           (entry.packedSize <= 0 || patch.packedSize <= entry.packedSize);
  });
  std::vector<ManifestPatch> kept;
  if (from != entry.patches.end()) kept.push_back(*from);
  entry.patches = std::move(kept);
  return entry;
}

Result<std::vector<ManifestEntry>> Installer::filesToUpdate(const VerifyProgress& progress) {
  const std::shared_ptr<const Manifests> snapshot = manifests();
  // The snapshot holds the entries while they are checked: only those that differ are copied.
  auto listed = installationEntryList(snapshot->client, snapshot->assets);
  if (!listed) {
    return fail(listed.error());
  }
  const std::vector<const ManifestEntry*>& entries = *listed;
  if (entries.empty()) {
    return std::vector<ManifestEntry>{};
  }
  const std::filesystem::path directory = appDirectory();

  Mutex resultMutex;
  std::vector<ManifestEntry> result;
  size_t checked = 0;
  std::atomic<size_t> differingSeen{0};
  // Whether this file's own line is still worth writing.
  const auto logOneByOne = [&differingSeen] { return differingSeen++ < kFilesLoggedOneByOne; };
  // `installed`: the installed file's digest, "" when there is none to patch.
  const auto finish = [&](const ManifestEntry* differing, std::string_view installed = {}) {
    MutexLock lock(resultMutex);
    if (differing != nullptr) {
      result.push_back(withPatchFrom(*differing, installed));
    }
    ++checked;
    if (progress) {
      progress(checked, entries.size());
    }
  };

  const auto check = [&](const ManifestEntry& entry) {
    // An unsafe path is never opened; the installer reports it with its own message.
    auto relative = safeRelativePath(entry.localFile);
    if (!relative) {
      return finish(&entry);
    }
    const std::filesystem::path path = joinBelow(directory, *relative);
    // Opened at once, without asking first whether it exists: a stat for
    // each of many small files is a good part of their cost. A file that
    // can't be read (a folder in its place, say) is listed, so that the run
    // tries it and names it if it can't replace it.
    auto digest = sha256OfFile(path);
    if (!digest) {
      if (!fileExists(path)) {
        if (logOneByOne()) logger_.info("File %s does not exist", path);
      } else if (logOneByOne()) {
        logger_.error("Error reading local file: %s\n", digest.error());
      }
      return finish(&entry);
    }
    // Digests are compared like staging compares them: letter case ignored.
    if (!equalIgnoringCase(*digest, entry.unpackedHash)) {
      if (logOneByOne()) {
        logger_.info("File %s has changed (local: %s, remote: %s)", path, *digest, entry.unpackedHash);
      }
      return finish(&entry, *digest);
    }
    finish(nullptr);
  };

  std::atomic<size_t> next{0};
  {
    std::vector<std::jthread> workers;
    for (size_t i = 0; i < verificationThreads(entries.size()); ++i) {
      workers.emplace_back([&] {
        for (size_t index = next++; index < entries.size() && !closing_.stop_requested(); index = next++) {
          check(*entries[index]);
        }
      });
    }
  }
  if (closing_.stop_requested()) return fail(Error(kCancelledByClose));
  if (differingSeen > kFilesLoggedOneByOne) {
    logger_.info("... and %d more files differ from the manifests", differingSeen - kFilesLoggedOneByOne);
  }
  return result;
}

Result<bool> Installer::needsUpdate() {
  std::optional<Result<bool>> early = takeStartupAnswer();
  Result<bool> answer = early ? std::move(*early) : checkForUpdate();
  if (!answer) lastError_.set(answer.error());
  return answer;
}

Result<bool> Installer::checkForUpdate() { return checkAfterRefresh(refreshManifests()); }

Result<bool> Installer::checkAfterRefresh(const Result<void>& refreshed) {
  if (!refreshed) return fail(errorf("nao foi possivel obter os manifestos de atualizacao: %w", refreshed.error()));
  auto differing = filesToUpdate();
  if (!differing) return fail(differing.error());
  return !differing->empty();
}

}  // namespace launcher
