// The transactional installer: stage every entry in parallel, then commit
// all of them or none.

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "app/installer/installer.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/text_format.h"
#include "core/file_failure.h"
#include "core/own_files.h"
#include "core/paths.h"
#include "platform/platform.h"

namespace launcher {
namespace {

constexpr unsigned kMarkerMode = 0644;
constexpr std::string_view kMarkerText = "repair required\n";

struct InstalledFile {
  std::filesystem::path destination;
  std::filesystem::path backup;
  bool hadOriginal = false;
};

// The staging phase's shared state: the hand-off, the stop signal and the
// first error, kept by a one-shot guard.
class StagingRun {
 public:
  HandOff<ManifestEntry> queue;

  void failWith(Error error) {
    std::call_once(failed_, [&] {
      firstError_ = std::move(error);
      stop_.request_stop();
      queue.wake();
    });
  }
  bool stopped() const { return stop_.stop_requested(); }
  std::optional<Error> firstError() {
    std::call_once(failed_, [] {});  // after this, no failure can be stored any more
    return firstError_;
  }

 private:
  std::once_flag failed_;
  std::stop_source stop_;
  std::optional<Error> firstError_;
};

// Undoes the commit in reverse order; the first step that fails is returned
// (the others are still tried), so that nobody is told a restore happened
// when it did not.
std::optional<Error> rollBack(FileSystem& fileSystem, const std::vector<InstalledFile>& installed) {
  std::optional<Error> firstFailure;
  const auto keep = [&firstFailure](Result<void> step) {
    if (!step && !firstFailure) firstFailure = step.error();
  };
  for (auto it = installed.rbegin(); it != installed.rend(); ++it) {
    if (fileExists(it->destination)) keep(fileSystem.remove(it->destination));
    if (it->hadOriginal) {
      keep(fileSystem.createDirectories(it->destination.parent_path(), kFolderMode));
      keep(fileSystem.rename(it->backup, it->destination));
    }
  }
  return firstFailure;
}

// A commit step failed and the rollback ran: `restored` is the message when
// it restored everything, `notRestored` (claiming nothing) when it did not.
Error commitFailure(const std::optional<Error>& rollbackFailure, const Error& restored, const Error& notRestored) {
  if (!rollbackFailure) return restored;
  return errorf("a versao anterior nao pode ser restaurada (%s); clique em Reparar arquivos: %w",
                inPlayersWords(*rollbackFailure).text(), notRestored);
}

// The comparable form of a path below the staging area, whatever its separators.
std::string stagingKey(std::string relative) {
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return platform::fileNameKey(relative);
}

}  // namespace

void Installer::pruneStaging(const std::filesystem::path& staging, const std::vector<ManifestEntry>& entries) {
  std::set<std::string> wanted;
  for (const ManifestEntry& entry : entries) {
    if (auto relative = safeRelativePath(entry.localFile)) {
      const std::string key = stagingKey(*relative);
      wanted.insert(key);
      // A partial download may be continued; stageFile decides whether it is still this entry's.
      for (const std::string_view suffix : {kPartialSuffix, kPatchPartialSuffix}) {
        const std::string partial = key + std::string(suffix);
        wanted.insert(partial);
        wanted.insert(stagingKey(pathText(partialRecordOf(partial))));
      }
    }
  }
  // What an earlier run left that this one will not reuse (a file no entry
  // names any more, the partial download of one, a tree a hostile list
  // made) goes: the staging area holds this run's files and nothing else.
  std::vector<std::filesystem::path> folders;
  std::error_code code;
  for (auto it = std::filesystem::recursive_directory_iterator(staging, code);
       !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
    const std::filesystem::path& path = it->path();
    if (it->is_directory(code) && !it->is_symlink(code)) {
      folders.push_back(path);
    } else if (!wanted.contains(stagingKey(pathText(path.lexically_relative(staging))))) {
      (void)fileSystem_.remove(path);
    }
  }
  // Deepest first; a folder that still holds a wanted file stays.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::error_code ignored;
    if (std::filesystem::is_empty(*it, ignored)) (void)fileSystem_.remove(*it);
  }
}

std::filesystem::path Installer::updateRoot() const { return joinBelow(appDirectory(), own::kUpdateFolder); }

Result<void> Installer::ensureClientClosedForUpdate() {
  if (isBlank(manifests()->client.executable)) {
    return {};
  }
  auto running = platform::findClientProcesses(executable());
  if (!running) {
    return fail(errorf("nao foi possivel verificar se o cliente esta aberto: %w", running.error()));
  }
  if (!running->empty()) {
    return fail(
        errorf("feche completamente o jogo antes de atualizar ou reparar (otclient.exe ainda esta aberto, PID %d)",
               running->front().pid));
  }
  return {};
}

Result<void> Installer::runTransactionalUpdate(const std::vector<ManifestEntry>& entries, int64_t workers) {
  const UpdateArea area{updateRoot(), updateRoot() / own::kStagingFolder, updateRoot() / own::kBackupFolder};
  if (auto prepared = prepareStaging(area, entries); !prepared) return prepared;
  if (auto staged = stageAll(area.staging, entries, workers); !staged) return staged;
  if (auto ready = checkReadyToCommit(entries); !ready) return ready;
  return commit(area, entries);
}

Result<void> Installer::prepareStaging(const UpdateArea& area, const std::vector<ManifestEntry>& entries) {
  for (const auto& folder : {area.staging, area.backup}) {
    if (auto real = refuseLinkedUpdateFolder(folder); !real) return real;
  }
  if (auto created = fileSystem_.createDirectories(area.staging, kFolderMode); !created) {
    return fail(errorf("nao foi possivel preparar a area temporaria: %w", inPlayersWords(created.error())));
  }
  pruneStaging(area.staging, entries);
  (void)fileSystem_.removeAll(area.backup);
  return checkRoomFor(area.staging, entries);
}

Result<void> Installer::stageAll(const std::filesystem::path& staging, const std::vector<ManifestEntry>& entries,
                                 int64_t workers) {
  // W workers fed one entry at a time, in list order.
  StagingRun run;
  const std::stop_token closing = closing_;
  {
    std::vector<std::jthread> pool;
    for (int64_t i = 0; i < workers; ++i) {
      pool.emplace_back([&] {
        while (auto entry = run.queue.take([&run] { return run.stopped(); })) {
          progress_.beginTransfer(entry->url);
          auto staged = stageFile(staging, *entry);
          progress_.endTransfer(entry->url);
          if (!staged) {
            run.failWith(closing.stop_requested()
                             ? Error(kCancelledByClose)
                             : errorf("falha ao preparar %s: %w", entry->url, inPlayersWords(staged.error())));
            return;
          }
        }
      });
    }
    for (const ManifestEntry& entry : entries) {
      const auto offered = run.queue.give(entry, [&] { return run.stopped() || closing.stop_requested(); });
      if (offered == HandOff<ManifestEntry>::Offer::kCancelled) {
        if (!run.stopped()) run.failWith(Error(kCancelledByClose));
        break;
      }
    }
    run.queue.close();
  }  // every worker has finished the entry it was on
  if (auto error = run.firstError()) {
    return fail(*error);
  }
  // A launcher closed while the last entries were staged installs nothing.
  if (closing.stop_requested()) {
    return fail(Error(kCancelledByClose));
  }
  return {};
}

Result<void> Installer::checkReadyToCommit(const std::vector<ManifestEntry>& entries) {
  if (auto closed = ensureClientClosedForUpdate(); !closed) {
    return closed;
  }
  // A folder where a file goes would be moved into the backup and deleted
  // with it: refused before anything changes.
  for (const ManifestEntry& entry : entries) {
    const std::filesystem::path destination = joinBelow(appDirectory(), *safeRelativePath(entry.localFile));
    std::error_code code;
    if (std::filesystem::is_directory(destination, code)) {
      return fail(errorf("%s e uma pasta e nao pode ser substituida por um arquivo", destination));
    }
  }
  return {};
}

Result<void> Installer::commit(const UpdateArea& area, const std::vector<ManifestEntry>& entries) {
  if (auto created = fileSystem_.createDirectories(area.backup, kFolderMode); !created) {
    return fail(errorf("nao foi possivel criar o backup da instalacao: %w", inPlayersWords(created.error())));
  }
  const std::filesystem::path marker = updateFailureMarker();
  if (auto written = fileSystem_.writeFile(marker, kMarkerText, kMarkerMode); !written) {
    return fail(errorf("nao foi possivel proteger a transacao de atualizacao: %w", inPlayersWords(written.error())));
  }
  // The marker and every staged file reach the disk before the first rename,
  // so that a power cut can't leave a half-installed client without a marker.
  if (auto synced = fileSystem_.syncFileSystem(area.root); !synced) {
    return fail(errorf("nao foi possivel proteger a transacao de atualizacao: %w", inPlayersWords(synced.error())));
  }
  std::vector<InstalledFile> installed;
  for (const ManifestEntry& entry : entries) {
    const std::string relative = *safeRelativePath(entry.localFile);
    const std::filesystem::path destination = joinBelow(appDirectory(), relative);
    const std::filesystem::path backupPath = joinBelow(area.backup, relative);
    if (auto created = fileSystem_.createDirectories(destination.parent_path(), kFolderMode); !created) {
      const Error failure = errorf("nao foi possivel preparar %s: %w", destination, inPlayersWords(created.error()));
      return fail(commitFailure(rollBack(fileSystem_, installed), failure, failure));
    }
    const bool hadOriginal = fileExists(destination);
    if (hadOriginal) {
      if (auto created = fileSystem_.createDirectories(backupPath.parent_path(), kFolderMode); !created) {
        const Error failure =
            errorf("nao foi possivel preparar o backup de %s: %w", destination, inPlayersWords(created.error()));
        return fail(commitFailure(rollBack(fileSystem_, installed), failure, failure));
      }
      if (auto moved = fileSystem_.rename(destination, backupPath); !moved) {
        return fail(
            commitFailure(rollBack(fileSystem_, installed),
                          errorf("o arquivo %s esta bloqueado; nenhuma alteracao foi instalada: %w", destination,
                                 inPlayersWords(moved.error())),
                          errorf("o arquivo %s esta bloqueado: %w", destination, inPlayersWords(moved.error()))));
      }
    }
    installed.push_back({destination, backupPath, hadOriginal});
    if (auto moved = fileSystem_.rename(joinBelow(area.staging, relative), destination); !moved) {
      return fail(
          commitFailure(rollBack(fileSystem_, installed),
                        errorf("nao foi possivel instalar %s; a versao anterior foi restaurada: %w", destination,
                               inPlayersWords(moved.error())),
                        errorf("nao foi possivel instalar %s: %w", destination, inPlayersWords(moved.error()))));
    }
  }
  // The marker goes as soon as the installed files are on disk: a launcher
  // killed after this point leaves a complete installation, unmarked.
  if (auto synced = fileSystem_.syncFileSystem(area.root); !synced) {
    logger_.warning("Could not flush the installed files to disk: %v", synced.error());
  }
  (void)fileSystem_.remove(marker);
  (void)fileSystem_.removeAll(area.backup);
  (void)fileSystem_.removeAll(area.staging);
  progress_.completeFiles();
  logger_.info("Transactional update installed successfully: %d files", entries.size());
  return {};
}

}  // namespace launcher
