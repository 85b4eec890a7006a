// The transactional installer: stage every entry in parallel, then commit
// all of them or none.

#include <algorithm>
#include <optional>
#include <thread>

#include "app/installer/disk_room.h"
#include "app/installer/installer.h"
#include "app/installer/stager.h"
#include "app/installer/staging_area.h"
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
  HandOff<const StagedEntry*> queue;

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

// A scanner or a crash reporter holding a file for a moment must not fail a
// whole update: a rename refused for a hold is tried again, each wait
// longer, for about five seconds in all.
constexpr std::chrono::milliseconds kHeldFileWaits[] = {std::chrono::milliseconds(50),  std::chrono::milliseconds(100),
                                                        std::chrono::milliseconds(200), std::chrono::milliseconds(400),
                                                        std::chrono::milliseconds(800), std::chrono::milliseconds(1600),
                                                        std::chrono::milliseconds(1600)};

bool mayBeHeld(const Result<void>& step) {
  return !step && platform::holdBehind(step.error().code()) != platform::FileHold::kNone;
}

// What holds `file`, in the player's words ("outro programa (nomes)"), when
// the failure or the system says another program does; nothing otherwise
// (a failure for a plain lack of rights keeps its own words).
std::optional<std::string> holderOf(const std::filesystem::path& file, const Result<void>& step) {
  if (!mayBeHeld(step)) return std::nullopt;
  const std::vector<std::string> programs = platform::programsHolding(file);
  if (programs.empty()) {
    if (platform::holdBehind(step.error().code()) != platform::FileHold::kHeld) return std::nullopt;
    return "outro programa";
  }
  std::string names;
  for (const std::string& program : programs) names += (names.empty() ? "" : ", ") + program;
  return "outro programa (" + names + ")";
}

// A commit step failed and the rollback ran: `restored` is the message when
// it restored everything, `notRestored` (claiming nothing) when it did not.
Error commitFailure(const std::optional<Error>& rollbackFailure, const Error& restored, const Error& notRestored) {
  if (!rollbackFailure) return restored;
  return errorf("a versao anterior nao pode ser restaurada (%s); clique em Reparar arquivos: %w",
                inPlayersWords(*rollbackFailure).text(), notRestored);
}

}  // namespace

Result<void> Installer::renameInCommit(const std::filesystem::path& from, const std::filesystem::path& to) {
  Result<void> moved = fileSystem_.rename(from, to);
  for (const auto wait : kHeldFileWaits) {
    if (!mayBeHeld(moved)) return moved;
    if (wait == kHeldFileWaits[0]) logger_.info("%s is held by another program; trying again for a few seconds", to);
    std::this_thread::sleep_for(wait);
    moved = fileSystem_.rename(from, to);
  }
  return moved;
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

Result<void> Installer::runTransactionalUpdate(const StagingLayout& layout, const std::vector<StagedEntry>& entries,
                                               int64_t workers) {
  if (auto prepared = prepareStaging(layout, entries); !prepared) return prepared;
  if (auto staged = stageAll(entries, workers); !staged) return staged;
  if (auto ready = checkReadyToCommit(entries); !ready) return ready;
  return commit(layout, entries);
}

Result<void> Installer::prepareStaging(const StagingLayout& layout, const std::vector<StagedEntry>& entries) {
  for (const auto& folder : {layout.staging, layout.backup}) {
    if (auto real = refuseLinkedUpdateFolder(folder); !real) return real;
  }
  if (auto created = fileSystem_.createDirectories(layout.staging, kFolderMode); !created) {
    return fail(errorf("nao foi possivel preparar a area temporaria: %w", inPlayersWords(created.error())));
  }
  pruneStaging(fileSystem_, layout.staging, entries);
  (void)fileSystem_.removeAll(layout.backup);
  return checkRoomFor(fileSystem_, logger_, layout, entries);
}

Result<void> Installer::stageAll(const std::vector<StagedEntry>& entries, int64_t workers) {
  // W workers fed one entry at a time, in list order.
  StagingRun run;
  const std::stop_token closing = closing_;
  Stager stager(logger_, progress_, downloadContext());
  {
    std::vector<std::jthread> pool;
    for (int64_t i = 0; i < workers; ++i) {
      pool.emplace_back([&] {
        while (auto next = run.queue.take([&run] { return run.stopped(); })) {
          const StagedEntry& entry = **next;
          const std::string& url = entry.entry().url;
          progress_.beginTransfer(url);
          auto staged = stager.stage(entry);
          progress_.endTransfer(url);
          if (!staged) {
            run.failWith(closing.stop_requested()
                             ? Error(kCancelledByClose)
                             : errorf("falha ao preparar %s: %w", url, inPlayersWords(staged.error())));
            return;
          }
        }
      });
    }
    for (const StagedEntry& entry : entries) {
      const auto offered = run.queue.give(&entry, [&] { return run.stopped() || closing.stop_requested(); });
      if (offered == HandOff<const StagedEntry*>::Offer::kCancelled) {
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

Result<void> Installer::checkReadyToCommit(const std::vector<StagedEntry>& entries) {
  if (auto closed = ensureClientClosedForUpdate(); !closed) {
    return closed;
  }
  // A folder where a file goes would be moved into the backup and deleted
  // with it: refused before anything changes.
  for (const StagedEntry& entry : entries) {
    std::error_code code;
    if (std::filesystem::is_directory(entry.destination(), code)) {
      return fail(errorf("%s e uma pasta e nao pode ser substituida por um arquivo", entry.destination()));
    }
  }
  return {};
}

Result<void> Installer::commit(const StagingLayout& layout, const std::vector<StagedEntry>& entries) {
  if (auto created = fileSystem_.createDirectories(layout.backup, kFolderMode); !created) {
    return fail(errorf("nao foi possivel criar o backup da instalacao: %w", inPlayersWords(created.error())));
  }
  const std::filesystem::path marker = updateFailureMarker();
  if (auto written = fileSystem_.writeFile(marker, kMarkerText, kMarkerMode); !written) {
    return fail(errorf("nao foi possivel proteger a transacao de atualizacao: %w", inPlayersWords(written.error())));
  }
  // The marker and every staged file reach the disk before the first rename,
  // so that a power cut can't leave a half-installed client without a marker.
  if (auto synced = fileSystem_.syncFileSystem(updateRoot()); !synced) {
    return fail(errorf("nao foi possivel proteger a transacao de atualizacao: %w", inPlayersWords(synced.error())));
  }
  std::vector<InstalledFile> installed;
  for (const StagedEntry& entry : entries) {
    const std::filesystem::path& destination = entry.destination();
    const std::filesystem::path& backupPath = entry.backup();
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
      if (auto moved = renameInCommit(destination, backupPath); !moved) {
        const std::optional<std::string> holder = holderOf(destination, moved);
        const Error notRestored =
            holder ? errorf("o arquivo %s esta bloqueado por %s", destination, *holder)
                   : errorf("o arquivo %s esta bloqueado: %w", destination, inPlayersWords(moved.error()));
        const Error restored = holder ? errorf("%s; nenhuma alteracao foi instalada", notRestored.text())
                                      : errorf("o arquivo %s esta bloqueado; nenhuma alteracao foi instalada: %w",
                                               destination, inPlayersWords(moved.error()));
        return fail(commitFailure(rollBack(fileSystem_, installed), restored, notRestored));
      }
    }
    installed.push_back({destination, backupPath, hadOriginal});
    if (auto moved = renameInCommit(entry.staged(), destination); !moved) {
      // The new file itself may be what a scanner holds.
      const std::optional<std::string> holder = holderOf(entry.staged(), moved);
      const Error cause = holder ? errorf("o arquivo esta bloqueado por %s", *holder) : inPlayersWords(moved.error());
      return fail(commitFailure(
          rollBack(fileSystem_, installed),
          errorf("nao foi possivel instalar %s; a versao anterior foi restaurada: %w", destination, cause),
          errorf("nao foi possivel instalar %s: %w", destination, cause)));
    }
  }
  // The marker goes as soon as the installed files are on disk: a launcher
  // killed after this point leaves a complete installation, unmarked.
  if (auto synced = fileSystem_.syncFileSystem(updateRoot()); !synced) {
    logger_.warning("Could not flush the installed files to disk: %v", synced.error());
  }
  (void)fileSystem_.remove(marker);
  (void)fileSystem_.removeAll(layout.backup);
  (void)fileSystem_.removeAll(layout.staging);
  progress_.completeFiles();
  logger_.info("Transactional update installed successfully: %d files", entries.size());
  return {};
}

}  // namespace launcher
