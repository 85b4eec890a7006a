#pragma once

// The stager: one staged entry brought into the staging area by its patch or its package.

#include <filesystem>

#include "app/installer/run_progress.h"
#include "app/installer/staged_entry.h"
#include "base/error.h"
#include "core/file_system.h"
#include "core/logger.h"
#include "core/resumable_download.h"

namespace launcher {

class Stager {
 public:
  // `downloads` is how every transfer of the run is made (its stop, limit,
  // retries and file system); each stage adds its progress to `progress`.
  Stager(Logger& logger, RunProgress& progress, const DownloadContext& downloads);

  // Downloads, checks and unpacks the entry into its staged file (the
  // installation is never touched); a file staged before and still whole is
  // kept. An entry with a patch is made from its installed file by it;
  // whatever fails there is logged and the whole file is fetched instead.
  Result<void> stage(const StagedEntry& entry);

 private:
  // The packed file (or patch) brought whole into its partial beside the staged file.
  Result<void> download(const DownloadTarget& target);
  // The entry made by its patch from the installed file: the patch fetched,
  // the installed file checked against the patch's `from` while it is read,
  // and the output's size and SHA-256 checked before it becomes the staged file.
  Result<void> stagePatched(const StagedEntry& entry);
  // The packed file unpacked (when LZMA) beside the staged file, its size
  // and SHA-256 checked, and only then renamed to it.
  Result<void> unpackVerified(const StagedEntry& entry);

  Logger& logger_;
  RunProgress& progress_;
  DownloadContext downloads_;
  FileSystem& fileSystem_;
};

}  // namespace launcher
