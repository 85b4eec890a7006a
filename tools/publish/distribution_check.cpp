// launcher-publish verify: a published folder checked as the launcher would.

#include "tools/publish/distribution_check.h"

#include <algorithm>

#include "base/path_text.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/text_format.h"
#include "core/manifest.h"
#include "core/patch_reader.h"
#include "core/paths.h"
#include "core/release_statement.h"
#include "core/sha256.h"
#include "core/utc_time.h"
#include "tools/publish/distribution_builder.h"
#include "tools/publish/gzip_copy.h"
#include "tools/publish/release_history.h"
#include "tools/publish/text_file.h"

namespace launcher::publish {
namespace {

// "linux" of "release.linux.json", or "".
std::string osOfStatementName(const std::string& name) {
  const std::string prefix = "release.", suffix = ".json";
  // Eight characters of prefix and five of suffix, so "release.linux.json" (18) yields the five
  // from index 8, "linux". The length must be above 13 because the two parts can share a dot:
  // "release.json" has 12 characters and matches both, and the subtraction below would wrap around
  // and return "json".
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return "";
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// `what` is "package" or "patch".
Result<void> checkServedFile(const std::filesystem::path& folder, std::string_view what, const std::string& url,
                             int64_t packedSize, const std::string& packedHash) {
  const std::filesystem::path file = joinBelow(folder, url);
  auto digest = sha256OfFile(file);
  if (!digest) return fail(errorf("%s %s: %w", what, url, digest.error()));
  std::error_code code;
  const auto size = std::filesystem::file_size(file, code);
  // The error code is tested first: on failure file_size returns its maximum value, which the cast
  // turns into -1, so the size means nothing by itself.
  if (code || static_cast<int64_t>(size) != packedSize || !equalIgnoringCase(*digest, packedHash)) {
    return fail(errorf("%s %s does not match its manifest entry", what, url));
  }
  return {};
}

// Applied to its earlier version, as the history keeps it, a patch gives the entry's file.
Result<void> checkPatchResult(const std::filesystem::path& folder, const ManifestEntry& entry,
                              const ManifestPatch& patch) {
  // The patch's starting point comes from the history kept in the same folder, looked up by the
  // hash in `from`, so a patch whose earlier version has left the history fails here.
  auto reference = unpackKeptVersion(folder, patch.from);
  if (!reference)
    return fail(errorf("patch %s: its earlier version is not in the history: %w", patch.url, reference.error()));
  auto bytes = readTextFile(joinBelow(folder, patch.url));
  if (!bytes) return fail(bytes.error());
  const std::optional<PatchKind> kind = patchKindNamed(patch.kind);
  if (!kind) return fail(errorf("patch %s: a kind no launcher knows: %q", patch.url, patch.kind));
  // The output is sized before patching, from the manifest's unpacked size. A negative size
  // becomes 0, since cast straight to size_t it would ask for an enormous string.
  std::string made(static_cast<size_t>(std::max<int64_t>(entry.unpackedSize, 0)), '\0');
  if (auto applied = applyPatch(*kind, *reference, *bytes, made); !applied) {
    return fail(errorf("patch %s: %w", patch.url, applied.error()));
  }
  // A patch that applies without error can still produce the wrong bytes, so the hash of the
  // result decides.
  if (!equalIgnoringCase(digestText(sha256Of(made)), entry.unpackedHash)) {
    return fail(errorf("patch %s does not give %s", patch.url, entry.localFile));
  }
  return {};
}

// Every package, then every patch, against its entry; returns the patches checked.
Result<size_t> checkPackages(const std::filesystem::path& folder, const std::vector<ManifestEntry>& entries) {
  size_t patches = 0;
  for (const ManifestEntry& entry : entries) {
    if (auto served = checkServedFile(folder, "package", entry.url, entry.packedSize, entry.packedHash); !served) {
      return fail(served.error());
    }
    // A patch is first matched to its manifest entry and only then applied, so a damaged download
    // is reported as a mismatch rather than as a patching failure. It counts only once both checks
    // pass.
    for (const ManifestPatch& patch : entry.patches) {
      if (auto served = checkServedFile(folder, "patch", patch.url, patch.packedSize, patch.packedHash); !served) {
        return fail(served.error());
      }
      if (auto result = checkPatchResult(folder, entry, patch); !result) return fail(result.error());
      ++patches;
    }
  }
  return patches;
}

// Works from the signature outward: the statement is accepted under the key, the manifests and
// launcher build are held to the statement, and the packages and patches to the manifests. Each
// stage relies on the one before, so the order matters. Success gives the summary line for this
// system.
Result<std::string> verifyStatement(const std::filesystem::path& folder, const std::string& os, const PublicKey& key,
                                    const std::string& product) {
  const std::string name = releaseStatementName(os);
  auto document = readTextFile(folder / name);
  if (!document) return fail(document.error());
  // The outer value is empty when there is no copy to compare, which passes. A copy that is there
  // but cannot be unpacked, or unpacks to other bytes, fails.
  if (auto compressed = gunzippedFile(folder / (name + ".gz"));
      compressed && (!*compressed || **compressed != *document)) {
    return fail(errorf("%s.gz does not hold the same bytes as %s", name, name));
  }
  const TrustedKeys keys{key};
  auto statement = acceptStatement(*document, StatementRules{&keys, product, os, utcNow(), {}});
  if (!statement) return fail(errorf("%s: %w", name, statement.error()));

  const std::string clientName = clientManifestName(os), assetsName = assetsManifestName(os);
  std::string bodies[2];
  // Index 0 is the client manifest and 1 the assets manifest; the pair check after the loop takes
  // them in that order.
  for (int i = 0; i < 2; ++i) {
    const std::string& manifest = i == 0 ? clientName : assetsName;
    auto body = readTextFile(folder / manifest);
    if (!body) return fail(body.error());
    if (auto stated = checkStatedFile(*statement, manifest, *body); !stated) return fail(stated.error());
    // What a launcher that knows the name of the manifest's content reads instead, and its compressed copies.
    const std::string addressed = statement->files.at(manifest).path;
    // The same content may be served under two names, each with a compressed copy. The plain name
    // was checked above, so only the addressed one is read again, and there a missing file is a
    // failure. An empty path means the statement gives no such name.
    for (const std::string& copy : {manifest, addressed}) {
      if (copy.empty()) continue;
      if (copy != manifest) {
        auto same = readTextFile(folder / copy);
        if (!same || *same != *body) return fail(errorf("%s does not hold the signed %s", copy, manifest));
      }
      if (auto compressed = gunzippedFile(folder / (copy + ".gz"));
          compressed && (!*compressed || **compressed != *body)) {
        return fail(errorf("%s.gz does not hold the same bytes as %s", copy, manifest));
      }
    }
    // The bytes just checked are kept for parsing, so the manifests are not read a second time and
    // cannot differ from what the statement was compared with.
    bodies[i] = std::move(*body);
  }
  const std::string launcherName = publishedLauncherName(os);
  // The launcher build is optional: one the statement does not list is not looked at, even if it
  // lies in the folder.
  if (statement->files.contains(launcherName)) {
    auto build = readTextFile(folder / launcherName);
    if (!build) return fail(build.error());
    if (auto stated = checkStatedFile(*statement, launcherName, *build); !stated) return fail(stated.error());
    auto checksum = readTextFile(folder / (launcherName + ".sha256"));
    // Only the text before the first white space is compared, so a digest followed by a file name
    // passes. With no white space, find_first_of gives npos and the whole text is taken.
    if (!checksum || !equalIgnoringCase(trimSpace(checksum->substr(0, checksum->find_first_of(kWhiteSpace))),
                                        digestText(statement->files.at(launcherName).sha256))) {
      return fail(errorf("%s.sha256 does not name the signed launcher build", launcherName));
    }
  }
  auto pair = acceptManifestPair(clientName, bodies[0], assetsName, bodies[1]);
  if (!pair) return fail(pair.error());
  for (const auto& [name, files] : {std::pair{&clientName, &pair->client.files}, {&assetsName, &pair->assets.files}}) {
    if (auto checkable = requireCheckableEntries(*name, *files); !checkable) return fail(checkable.error());
  }
  // Startability is judged on both manifests together, since the needed files may be split between
  // them. It needs only the paths, so it comes before the slow hashing of every package.
  const std::vector<ManifestEntry> entries = combinedFileList(pair->client, pair->assets);
  std::vector<std::string> paths;
  for (const ManifestEntry& entry : entries) paths.push_back(entry.localFile);
  if (auto startable = checkStartable(paths, pair->client.executable); !startable) {
    return fail(errorf("%s: %w", clientName, startable.error()));
  }
  auto patches = checkPackages(folder, entries);
  if (!patches) return fail(patches.error());
  return textf("%s: signed by %s, sequence %d, expires %s, %d packages match, %d patches give their files", name,
               keyIdOf(key), statement->sequence, utcTimeText(statement->expires), entries.size(), *patches);
}

}  // namespace

Result<void> checkStartable(const std::vector<std::string>& localFiles, std::string_view executable) {
  const std::vector<std::string> missing = missingForLaunch(localFiles, executable);
  if (missing.empty()) return {};
  // Every missing name goes into one message, so a publisher can put them all right in one go.
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + quoteText(name);
  return fail(
      errorf("the launcher could not start this client: the client and assets folders lack %s "
             "(it needs the executable, init.lua, data and modules)",
             names));
}

Result<std::vector<std::string>> verifyDistribution(const std::filesystem::path& folder, const PublicKey& key,
                                                    const std::string& product) {
  std::vector<std::string> lines;
  std::error_code code;
  // If the folder cannot be opened, the iterator equals the end and the loop body never runs; the
  // error is picked up from `code` after the loop. Only the top level is searched, and names that
  // are not statements are skipped.
  for (const auto& item : std::filesystem::directory_iterator(folder, code)) {
    const std::string os = osOfStatementName(pathText(item.path().filename()));
    if (os.empty()) continue;
    auto line = verifyStatement(folder, os, key, product);
    if (!line) return fail(line.error());
    lines.push_back(std::move(*line));
  }
  // Tested before the empty list, or an unreadable folder would be reported as one without
  // statements.
  if (code) return fail(systemError("open", pathText(folder), code));
  // Having nothing to check counts as a failure, so a wrong folder does not pass.
  if (lines.empty()) return fail(errorf("%s holds no release statement (release.<os>.json)", folder));
  return lines;
}

}  // namespace launcher::publish
