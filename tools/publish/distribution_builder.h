#pragma once

// Building a distribution folder the launcher installs from.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "base/error.h"
#include "build_settings.h"
#include "core/patch_reader.h"

namespace launcher::publish {

class SecretKey;

struct BuildOptions {
  std::filesystem::path clientDir;  // files of the client manifest, paths relative to it
  std::filesystem::path assetsDir;  // files of the assets manifest, paths relative to it
  std::filesystem::path outDir;
  std::string os = "linux";
  int64_t revision = 1;
  std::string version = "1.0.0";
  std::string executable = "bin/otclient";
  std::optional<std::filesystem::path> launcher;  // the launcher build to publish beside the manifests
  uint32_t preset = 6;
  unsigned threads = 0;  // 0: one per core
  // Signs the release: "release.<os>.json", written last, binds the two
  // manifests and the launcher build found in outDir.
  const SecretKey* signKey = nullptr;
  std::string product = build::kProduct;  // the product (or channel) the statement names
  int64_t sequence = 0;                   // 0: the current Unix time; above the last signed release's
  // The last release's sequence again, for a rebuild whose content is the
  // one it signed: its statement is then kept as it stands.
  bool sequenceReuse = false;
  int64_t expiresDays = 90;
  // Releases before this one whose versions of each file get a patch to it; 0: none.
  int64_t patchHistory = 3;
  // The kinds a patch may be of; each file's is the smallest. A launcher
  // that knows only zstd patches reads a bsdiff one as a failed patch and
  // fetches the whole file.
  std::vector<PatchKind> patchKinds{PatchKind::kZstd, PatchKind::kBsdiff};
};

struct BuildSummary {
  size_t files = 0;
  size_t packed = 0;
  size_t reused = 0;
  size_t patches = 0;  // in the manifests, made now or kept from the last build
};

// `step` is "packing" or "patching".
using BuildProgress = std::function<void(std::string_view step, size_t done, size_t total)>;

// Writes a distribution the launcher accepts into outDir: every file packed
// as packages/<hash>/<path>.lzma with both sizes and both hashes, the two manifests,
// optionally the launcher with its ".sha256", and the signed release
// statement when a key is given. A packed file whose source
// is unchanged since the last build in outDir is reused. Files are packed in
// parallel. With a patch history, each file gets a patch from each other
// version of it the last `patchHistory` releases held, of the smallest of
// `patchKinds` (patches/<path>.<from>-<to>.zst, or .bsdiff, hashes cut to
// 16 digits), when it saves a sixteenth of its package and 1 KiB, or half of a
// small one; what the history keeps is in
// release_history.h, and what falls out of it is removed.
Result<BuildSummary> buildDistribution(const BuildOptions& options, const BuildProgress& progress = {});

}  // namespace launcher::publish
