#pragma once

// launcher-publish push: a built distribution uploaded to where players
// fetch it, in the only order that never shows a player a manifest naming
// a file that is not there yet, nor takes away a file a manifest a moment
// old still names.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tools/publish/push_target.h"

namespace launcher::publish {

struct PushOptions {
  std::filesystem::path dist;  // what `build` wrote
  std::string to;              // a folder (local, or a server's mounted), or s3://BUCKET/PREFIX
  std::string os = "linux";
  bool dryRun = false;  // say the plan, change nothing
  // For an s3:// target: the store's address (AWS's for the region when
  // empty), its region, and a canned ACL for each object ("" for none).
  std::string endpoint;
  std::string region;
  std::string acl;
};

struct PushSummary {
  size_t put = 0;      // objects written
  size_t skipped = 0;  // already there with the same size (named by their content) or the same bytes
  size_t removed = 0;  // named by neither this release nor the one the target held before
};

// Puts every package, patch and content-addressed manifest the release
// names that the target lacks (by size: they are named by their content),
// then the launcher build, then the compressed copies, the assets manifest,
// the client manifest, the launcher's .sha256 and the release statement
// last, each written whole (a folder: a temporary name, then a rename; a
// bucket: one PUT); only then removes from packages/, patches/ and
// manifests/ what neither this release nor the one before it names (the
// target's documents before the push, and what the built folder keeps of
// the last build). history/ is never put. `say` gets one line per step
// ("put packages/…", "remove …"); run again after an interruption, it
// finishes the same way.
Result<PushSummary> pushRelease(const PushOptions& options, PushTarget& target,
                                const std::function<void(std::string_view)>& say);

// pushRelease to the target `options.to` names: a folder, or an S3 bucket
// (credentials from the environment, see s3LocationOf).
Result<PushSummary> pushDistribution(const PushOptions& options, const std::function<void(std::string_view)>& say);

}  // namespace launcher::publish
