// launcher-publish build: packing, patches, manifests, the launcher build and the signed statement.

#include "tools/publish/distribution_builder.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "base/text_format.h"
#include "core/manifest.h"
#include "core/patch_reader.h"
#include "core/paths.h"
#include "core/release_statement.h"
#include "core/sha256.h"
#include "core/utc_time.h"
#include "platform/platform.h"
#include "tools/publish/distribution_check.h"
#include "tools/publish/gzip_copy.h"
#include "tools/publish/lzma_packer.h"
#include "tools/publish/patch_maker.h"
#include "tools/publish/release_history.h"
#include "tools/publish/release_signing.h"
#include "tools/publish/text_file.h"

namespace launcher::publish {
namespace {

using OrderedJson = nlohmann::ordered_json;

// One file to publish. `entry` starts empty; prepare fills all but its patches, which buildPatches
// appends.
struct Source {
  std::filesystem::path path;
  std::string localFile;  // "/" separators
  bool isClient = false;
  ManifestEntry entry;
};

// Lists the regular files below `root` with paths relative to it. A walk that breaks off is an
// error, not a shorter list, since a partial list would publish an incomplete client.
Result<std::vector<Source>> listFiles(const std::filesystem::path& root, bool isClient) {
  std::vector<Source> sources;
  std::error_code code;
  if (!std::filesystem::is_directory(root, code)) {
    return fail(errorf("%s is not a folder", root));
  }
  for (auto it = std::filesystem::recursive_directory_iterator(root, code);
       !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
    if (it->is_regular_file()) {
      sources.push_back({it->path(), it->path().lexically_relative(root).generic_string(), isClient, {}});
    }
  }
  if (code) {
    return fail(systemError("walk", root.string(), code));
  }
  // Directory order varies between file systems; sorting gives the manifests the same order for
  // the same files.
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.localFile < b.localFile; });
  return sources;
}

// The last build in outDir: its entries by local path, and its revision.
struct PreviousBuild {
  int64_t revision = 0;
  std::map<std::string, ManifestEntry> entries;
};

// Reads the manifests that writeManifests will later overwrite, so it has to run before that. A
// manifest that is absent or can't be read contributes no entries: its files are then packed anew
// instead of failing the build. The revision comes from the client manifest alone.
PreviousBuild previousBuild(const BuildOptions& options) {
  PreviousBuild previous;
  const auto add = [&previous](const std::vector<ManifestEntry>& files) {
    for (const ManifestEntry& file : files) previous.entries[file.localFile] = file;
  };
  if (auto body = readTextFile(options.outDir / clientManifestName(options.os))) {
    if (auto client = readClientManifest(*body)) {
      previous.revision = client->revision;
      add(client->files);
    }
  }
  if (auto body = readTextFile(options.outDir / assetsManifestName(options.os))) {
    if (auto assets = readAssetsManifest(*body)) add(assets->files);
  }
  return previous;
}

// A package's name changes with its bytes: a manifest a cache kept a little
// too long still names packages that exist and match.
std::string packageUrl(const std::string& localFile, std::string_view packedHash) {
  // The first 16 hash digits form a folder, so data/a.png becomes packages/<16
  // digits>/data/a.png.lzma. Changed bytes land in another folder and leave the earlier package in
  // place.
  return textf("packages/%s/%s.lzma", packedHash.substr(0, 16), localFile);
}

// Still current: same content as then, the package named as this build
// names it, and still holding what was published.
bool canReuse(const ManifestEntry& previous, const ManifestEntry& fresh, const std::filesystem::path& outDir) {
  // The expected name is built from the previous packed hash, so an entry published under another
  // naming scheme is packed again even when its content is the same.
  if (previous.unpackedHash != fresh.unpackedHash || previous.url != packageUrl(fresh.localFile, previous.packedHash)) {
    return false;
  }
  // The package itself is hashed, not just looked up: one that is missing or was changed on disk
  // fails here and is packed again.
  const auto packedHash = sha256OfFile(outDir / previous.url);
  return packedHash && *packedHash == previous.packedHash;
}

// Fills one source's entry, from the last build's package if canReuse allows it, else by packing.
// It runs on several workers at once and writes only to its own source and `reused`; `previous` is
// shared and must stay unchanged meanwhile.
Result<void> prepare(Source& source, const BuildOptions& options, const std::map<std::string, ManifestEntry>& previous,
                     bool& reused) {
  auto unpackedHash = sha256OfFile(source.path);
  if (!unpackedHash) return fail(unpackedHash.error());
  ManifestEntry& entry = source.entry;
  entry.localFile = source.localFile;
  entry.unpackedHash = *unpackedHash;
  entry.unpackedSize = static_cast<int64_t>(std::filesystem::file_size(source.path));

  const auto earlier = previous.find(entry.localFile);
  // Only the package is taken over. The earlier entry's patches are left out here, because
  // keptPatch decides on each of them later.
  if (earlier != previous.end() && canReuse(earlier->second, entry, options.outDir)) {
    entry.url = earlier->second.url;
    entry.packedHash = earlier->second.packedHash;
    entry.packedSize = earlier->second.packedSize;
    reused = true;
    return {};
  }
  // Packed under a name of its own first: the package's name is its hash.
  const std::filesystem::path packing = options.outDir / "packages" / ".packing" / (source.localFile + ".lzma");
  // The temporary path repeats the local path, which is unique among the sources, so two workers
  // don't write to the same file. A file left here by a failed build is named by no manifest, and
  // removeUnlistedFiles clears it after a later build succeeds.
  auto packed = packLzmaAlone(source.path, packing, options.preset);
  if (!packed) return fail(errorf("packing %s: %w", source.localFile, packed.error()));
  entry.packedHash = digestText(packed->digest);
  entry.packedSize = packed->size;
  entry.url = packageUrl(source.localFile, entry.packedHash);
  const std::filesystem::path packedPath = options.outDir / entry.url;
  if (auto created = platform::createDirectories(packedPath.parent_path(), 0755); !created) return created;
  std::error_code code;
  // Both paths lie below outDir, and the finished package appears under its final name in one
  // step, not half written.
  std::filesystem::rename(packing, packedPath, code);
  if (code) return fail(systemError("rename", pathText(packing), code));
  reused = false;
  return {};
}

// Runs job(0..count-1) on `threads` workers; the first failure stops the
// rest and is returned. `done` is told each finished job's number, in order of finishing.
Result<void> inParallel(size_t count, unsigned threads, const std::function<Result<void>(size_t)>& job,
                        const std::function<void(size_t done)>& done) {
  // Guards firstError and finished, and also covers the calls to `done`, so the callback needs no
  // lock against itself. Jobs run outside it.
  std::mutex mutex;
  std::optional<Error> firstError;
  std::atomic<size_t> next{0};
  size_t finished = 0;
  {
    // The workers are joined when this vector goes out of scope at the end of the block. That is
    // why firstError can be read below without the lock, and why the captured locals outlive the
    // threads. `threads` must be at least 1, or no job would run and the result would still be
    // success.
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        // The atomic increment hands each index to one worker. A long job holds up only its own
        // worker while the others take the next indexes.
        for (size_t i = next++; i < count; i = next++) {
          auto result = job(i);
          std::lock_guard lock(mutex);
          if (!result && !firstError) firstError = result.error();
          // A failed job is counted as finished too.
          if (done) done(++finished);
          // Moving the counter to the end stops new jobs from being taken; jobs already running
          // are completed, and their errors are dropped in favour of the first.
          if (firstError) next = count;
        }
      });
    }
  }
  if (firstError) return fail(*firstError);
  return {};
}

// --- patches ---

// A patch to make: the source's file from one earlier version of it.
struct PatchJob {
  // Points into the vector given to patchJobs, so that vector must not grow or be reordered while
  // jobs exist.
  Source* source;
  std::string from;
  // Stays empty when no patch is worth publishing, which is not an error.
  std::optional<ManifestPatch> made;
};

std::string patchUrl(const ManifestEntry& entry, std::string_view from, PatchKind kind) {
  return textf("patches/%s.%s-%s.%s", entry.localFile, from.substr(0, 16), entry.unpackedHash.substr(0, 16),
               kind == PatchKind::kBsdiff ? "bsdiff" : "zst");
}

// The earlier releases whose versions get patches: the recorded history,
// with the last build in outDir as its newest release, the last `count` of them.
std::vector<Release> earlierReleases(const BuildOptions& options, const PreviousBuild& previous) {
  std::vector<Release> releases = readReleases(options.outDir);
  if (!previous.entries.empty()) {
    Release last{previous.revision, {}};
    for (const auto& [path, entry] : previous.entries) last.files[path] = entry.unpackedHash;
    // After a build with history, the last build is already the newest record; comparing avoids
    // listing it twice and using up a place in the count.
    if (releases.empty() || releases.back() != last) releases.push_back(std::move(last));
  }
  // A negative setting counts as 0, since the conversion to an unsigned size would otherwise make
  // it huge.
  const auto count = static_cast<size_t>(std::max<int64_t>(options.patchHistory, 0));
  // The oldest stand first: with five releases and a count of 3, the first two are dropped.
  if (releases.size() > count) releases.erase(releases.begin(), releases.end() - static_cast<ptrdiff_t>(count));
  return releases;
}

// Each source's other versions in the releases, newest first, once each.
std::vector<PatchJob> patchJobs(std::vector<Source>& sources, const std::vector<Release>& earlier) {
  std::vector<PatchJob> jobs;
  for (Source& source : sources) {
    // Starting with the current hash means an unchanged file gets no patch to itself. If the
    // releases held A, B, A from oldest to newest and the file is now C, the jobs are from A and
    // then from B.
    std::set<std::string> seen{source.entry.unpackedHash};
    for (auto release = earlier.rbegin(); release != earlier.rend(); ++release) {
      const auto version = release->files.find(source.localFile);
      // insert reports whether the version was new, so the test and the record are one step.
      if (version != release->files.end() && seen.insert(version->second).second) {
        jobs.push_back({&source, version->second, std::nullopt});
      }
    }
  }
  return jobs;
}

// The last build's patch of the same file from the same version, still on disk as it was published.
std::optional<ManifestPatch> keptPatch(const PatchJob& job, const BuildOptions& options,
                                       const std::map<std::string, ManifestEntry>& previous) {
  const auto earlier = previous.find(job.source->localFile);
  if (earlier == previous.end() || earlier->second.unpackedHash != job.source->entry.unpackedHash) return {};
  for (const ManifestPatch& patch : earlier->second.patches) {
    const std::optional<PatchKind> kind = patchKindNamed(patch.kind);
    if (patch.from != job.from || !kind || patch.url != patchUrl(job.source->entry, job.from, *kind) ||
        std::find(options.patchKinds.begin(), options.patchKinds.end(), *kind) == options.patchKinds.end()) {
      continue;
    }
    const auto digest = sha256OfFile(options.outDir / patch.url);
    if (digest && *digest == patch.packedHash) return patch;
  }
  return {};
}

// A patch is kept when it saves a sixteenth of its package and 1 KiB (either
// is one request), or half of a package under 2 KiB: a patch of 6 MB for a
// package of 11 MB saves 5 MB. A few bytes saved on a file of a few bytes
// would not pay for keeping the patch on the server, nor the few percent by
// which zstd may pack an unrelated new version better than LZMA for leaning
// on the installed file.
constexpr int64_t kLeastSaving = 1024;

bool savesEnough(int64_t patchSize, int64_t packageSize) {
  const int64_t saving = packageSize - patchSize;
  return saving * 16 >= packageSize && (saving >= kLeastSaving || patchSize * 2 < packageSize);
}

// The patch, unless the earlier version is not kept or the patch saves
// too little on the whole package (then the package is fetched anyway).
Result<void> makePatchFor(PatchJob& job, const BuildOptions& options,
                          const std::map<std::string, ManifestEntry>& previous) {
  if ((job.made = keptPatch(job, options, previous))) return {};
  const ManifestEntry& entry = job.source->entry;
  if (static_cast<uint64_t>(entry.unpackedSize) > kLargestPatchedFile) return {};
  auto reference = unpackKeptVersion(options.outDir, job.from);
  // A version kept wrongly (a package changed by hand) is no reference.
  if (!reference || digestText(sha256Of(*reference)) != job.from) return {};
  auto target = readTextFile(job.source->path);
  if (!target) return fail(target.error());
  auto patch = makePatch(*reference, *target, options.patchKinds);
  if (!patch) return fail(errorf("patching %s: %w", entry.localFile, patch.error()));
  if (!savesEnough(static_cast<int64_t>(patch->bytes.size()), entry.packedSize)) return {};
  const std::string url = patchUrl(entry, job.from, patch->kind);
  const std::filesystem::path file = options.outDir / url;
  if (auto created = platform::createDirectories(file.parent_path(), 0755); !created) return created;
  if (auto written = writeTextFile(file, patch->bytes); !written) return written;
  job.made = ManifestPatch{job.from, url, static_cast<int64_t>(patch->bytes.size()), digestText(sha256Of(patch->bytes)),
                           std::string(patchKindName(patch->kind))};
  return {};
}

// The patch another job made for the same content from the same version, under this job's name.
Result<void> copyPatch(PatchJob& job, const PatchJob& original, const BuildOptions& options) {
  if (!original.made) return {};
  const std::optional<PatchKind> kind = patchKindNamed(original.made->kind);
  ManifestPatch patch = *original.made;
  patch.url = patchUrl(job.source->entry, job.from, kind.value_or(PatchKind::kZstd));
  const std::filesystem::path file = options.outDir / patch.url;
  if (auto created = platform::createDirectories(file.parent_path(), 0755); !created) return created;
  std::error_code code;
  std::filesystem::copy_file(options.outDir / original.made->url, file,
                             std::filesystem::copy_options::overwrite_existing, code);
  if (code) return fail(systemError("copy", pathText(file), code));
  job.made = std::move(patch);
  return {};
}

// Removes from `folder` (packages/ or patches/) every file neither this
// build's manifests nor the last build's name, and the folders left empty:
// a manifest cached since the last release still finds its files.
void removeUnlisted(const std::filesystem::path& folder, const std::set<std::filesystem::path>& listed) {
  // Paths are gathered first and removed afterwards, so the walk isn't disturbed by entries
  // vanishing beneath it.
  std::vector<std::filesystem::path> unlisted;
  std::vector<std::filesystem::path> folders;
  std::error_code code;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, code);
       !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
    if (it->is_directory()) {
      folders.push_back(it->path());
    } else if (!listed.contains(it->path())) {
      unlisted.push_back(it->path());
    }
  }
  for (const auto& path : unlisted) std::filesystem::remove(path, code);
  // The walk meets a folder before its subfolders. Going backwards empties the inner ones first,
  // so a chain of folders that held only removed files disappears completely. The temporary
  // packing folders go the same way.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (std::filesystem::is_empty(*it, code)) std::filesystem::remove(*it, code);
  }
}

void removeUnlistedFiles(const BuildOptions& options, const std::vector<Source>& sources,
                         const PreviousBuild& previous) {
  std::set<std::filesystem::path> listed;
  const auto list = [&](const ManifestEntry& entry) {
    // Paths are compared by their spelling, not by the file they lead to. Both these and the
    // walked ones begin with options.outDir as given, which is what makes them match.
    listed.insert(options.outDir / entry.url);
    for (const ManifestPatch& patch : entry.patches) listed.insert(options.outDir / patch.url);
  };
  for (const Source& source : sources) list(source.entry);
  for (const auto& [path, entry] : previous.entries) list(entry);
  removeUnlisted(options.outDir / "packages", listed);
  removeUnlisted(options.outDir / "patches", listed);
}

// Keeps every version of the last build before this one replaces its
// packages, makes the patches and records this release in the history.
Result<size_t> buildPatches(const BuildOptions& options, std::vector<Source>& sources, const PreviousBuild& previous,
                            const std::vector<Release>& earlier, unsigned threads, const BuildProgress& progress) {
  std::vector<PatchJob> jobs = patchJobs(sources, earlier);
  // Files of the same content (a library under two names) from the same
  // version have one patch, made once and written under each name.
  std::map<std::pair<std::string, std::string>, size_t> firstOfItsKind;
  std::vector<size_t> unique;
  std::vector<std::pair<size_t, size_t>> copies;  // (job, the job whose patch it takes)
  for (size_t i = 0; i < jobs.size(); ++i) {
    const auto [first, fresh] = firstOfItsKind.try_emplace({jobs[i].source->entry.unpackedHash, jobs[i].from}, i);
    if (fresh) {
      unique.push_back(i);
    } else {
      copies.emplace_back(i, first->second);
    }
  }
  auto made = inParallel(
      unique.size(), threads, [&](size_t i) { return makePatchFor(jobs[unique[i]], options, previous.entries); },
      [&](size_t done) {
        if (progress) progress("patching", done, unique.size());
      });
  if (!made) return fail(made.error());
  for (const auto& [copy, original] : copies) {
    if (auto copied = copyPatch(jobs[copy], jobs[original], options); !copied) return fail(copied.error());
  }
  size_t count = 0;
  for (PatchJob& job : jobs) {
    if (!job.made) continue;
    job.source->entry.patches.push_back(std::move(*job.made));
    ++count;
  }
  return count;
}

// The history after this release: the releases its patches are from and
// this one, and the versions the earlier ones name (every patch stays
// checkable against its reference); the rest is removed. The next build
// drops the oldest.
Result<void> recordHistory(const BuildOptions& options, const std::vector<Source>& sources,
                           std::vector<Release> releases) {
  // `releases` must come as the trimmed list from earlierReleases, without this build; the current
  // release is added here as the newest.
  Release current{options.revision, {}};
  for (const Source& source : sources) current.files[source.localFile] = source.entry.unpackedHash;
  releases.push_back(std::move(current));
  if (auto written = writeReleases(options.outDir, releases); !written) return written;
  // The current versions are the packages themselves: only earlier ones are kept.
  releases.pop_back();
  // Runs only once the new history is written. A stop between the two steps leaves some versions
  // too many, not a history naming versions already removed.
  forgetVersionsNotIn(options.outDir, releases);
  return {};
}

OrderedJson patchJson(const ManifestPatch& patch) {
  OrderedJson json{{"from", patch.from}};
  // A zstd patch carries no kind: the launchers from before kinds read it.
  if (!patch.kind.empty()) json["kind"] = patch.kind;
  json["url"] = patch.url;
  json["packedsize"] = patch.packedSize;
  json["packedhash"] = patch.packedHash;
  return json;
}

OrderedJson fileJson(const ManifestEntry& file) {
  OrderedJson json{{"localfile", file.localFile},       {"packedhash", file.packedHash},
                   {"packedsize", file.packedSize},     {"url", file.url},
                   {"unpackedhash", file.unpackedHash}, {"unpackedsize", file.unpackedSize}};
  // The key is left out when there are no patches, so such an entry looks the same as one built
  // without patch history.
  if (!file.patches.empty()) {
    OrderedJson patches = OrderedJson::array();
    for (const ManifestPatch& patch : file.patches) patches.push_back(patchJson(patch));
    json["patches"] = std::move(patches);
  }
  return json;
}

using Documents = std::vector<std::pair<std::string, std::string>>;

// The two manifests' names and texts, the assets manifest first.
Documents renderManifests(const BuildOptions& options, const std::vector<Source>& sources) {
  OrderedJson clientFiles = OrderedJson::array();
  OrderedJson assetsFiles = OrderedJson::array();
  for (const Source& source : sources) {
    (source.isClient ? clientFiles : assetsFiles).push_back(fileJson(source.entry));
  }
  const OrderedJson client{{"revision", options.revision},
                           {"version", options.version},
                           {"executable", options.executable},
                           {"generation", ""},
                           {"variant", ""},
                           {"files", clientFiles}};
  const OrderedJson assets{{"version", options.revision}, {"files", assetsFiles}};
  return {{assetsManifestName(options.os), assets.dump(1) + "\n"},
          {clientManifestName(options.os), client.dump(1) + "\n"}};
}

Result<void> writeManifests(const BuildOptions& options, const Documents& documents) {
  // A signed release names each manifest by its content too, and those
  // names go up before anything names them.
  if (options.signKey) {
    for (const auto& [name, text] : documents) {
      const std::filesystem::path file = options.outDir / contentAddressedName(sha256Of(text));
      if (auto created = platform::createDirectories(file.parent_path(), 0755); !created) return created;
      if (auto written = writeDocumentAndCompressedCopy(file, text); !written) return written;
    }
  }
  // The client manifest last: a launcher that sees it sees a complete distribution.
  for (const auto& [name, text] : documents) {
    if (auto written = writeDocumentAndCompressedCopy(options.outDir / name, text); !written) return written;
  }
  return {};
}

// The content-addressed names of the manifests outDir holds now (none before a first build).
std::set<std::string> currentManifestNames(const BuildOptions& options) {
  std::set<std::string> names;
  for (const std::string& name : {clientManifestName(options.os), assetsManifestName(options.os)}) {
    if (auto digest = sha256OfFile(options.outDir / name))
      names.insert(contentAddressedName(*parseDigestText(*digest)));
  }
  return names;
}

// Keeps in manifests/ what this release and the one before it name: a
// launcher that read the last statement a moment ago still finds its manifests.
void removeUnnamedManifests(const BuildOptions& options, const std::set<std::string>& keptFromBefore) {
  std::set<std::filesystem::path> listed;
  std::set<std::string> kept = keptFromBefore;
  if (options.signKey) kept.merge(currentManifestNames(options));
  for (const std::string& name : kept) {
    listed.insert(options.outDir / name);
    listed.insert(options.outDir / (name + ".gz"));
  }
  removeUnlisted(options.outDir / "manifests", listed);
}

// Needs options.launcher to be set, which the caller checks.
Result<void> publishLauncher(const BuildOptions& options) {
  const std::string name = publishedLauncherName(options.os);
  const std::filesystem::path target = options.outDir / name;
  std::error_code code;
  std::filesystem::copy_file(*options.launcher, target, std::filesystem::copy_options::overwrite_existing, code);
  if (code) return fail(systemError("copy", options.launcher->string(), code));
  // Hashes the copy, not the original, so the checksum describes the file that is served.
  auto digest = sha256OfFile(target);
  if (!digest) return fail(digest.error());
  // Hash, two spaces and name, the layout sha256sum reads. verifyStatement takes only the part
  // before the first white space.
  return writeTextFile(target.string() + ".sha256", *digest + "  " + name + "\n");
}

Result<FileFact> factOf(const std::filesystem::path& file) {
  auto digest = sha256OfFile(file);
  if (!digest) return fail(digest.error());
  return FileFact{static_cast<int64_t>(std::filesystem::file_size(file)), *parseDigestText(*digest), ""};
}

// The sequence of the release statement outDir holds, read as the publisher
// wrote it (its signature is the launcher's to check); none before a first
// signed build.
Result<std::optional<ReleaseStatement>> lastStatement(const BuildOptions& options) {
  const std::filesystem::path file = options.outDir / releaseStatementName(options.os);
  if (!std::filesystem::exists(file)) return std::optional<ReleaseStatement>();
  auto document = readTextFile(file);
  if (!document) return fail(document.error());
  auto statement = readUncheckedStatement(*document);
  if (!statement) return fail(errorf("%s: %w", file, statement.error()));
  return std::optional<ReleaseStatement>(std::move(*statement));
}

// A new sequence must rise above the last one signed; reusing it is for a
// rebuild whose manifests and launcher build are the very ones it names,
// and then the statement itself stays as it is (a launcher takes the same
// statement again at its sequence, and no other).
Result<bool> keepsLastStatement(const BuildOptions& options, const std::optional<ReleaseStatement>& last,
                                const Documents& manifests) {
  const int64_t sequence = options.sequence > 0 ? options.sequence : utcNow();
  if (!last) return false;
  if (!options.sequenceReuse) {
    if (sequence <= last->sequence) {
      return fail(
          errorf("--sequence %d is not greater than %d, the last release's (--sequence-reuse keeps it for a "
                 "rebuild of identical content)",
                 sequence, last->sequence));
    }
    return false;
  }
  std::map<std::string, Sha256Digest> now;
  for (const auto& [name, text] : manifests) now[name] = sha256Of(text);
  if (options.launcher) {
    auto digest = sha256OfFile(*options.launcher);
    if (!digest) return fail(digest.error());
    now[publishedLauncherName(options.os)] = *parseDigestText(*digest);
  }
  for (const auto& [name, fact] : last->files) {
    const auto found = now.find(name);
    if (found == now.end() || found->second != fact.sha256 || now.size() != last->files.size()) {
      return fail(
          errorf("--sequence-reuse: %s differs from the release signed with sequence %d", name, last->sequence));
    }
  }
  return true;
}

Result<void> writeReleaseStatement(const BuildOptions& options) {
  ReleaseStatement statement;
  statement.product = options.product;
  statement.os = options.os;
  statement.issued = utcNow();
  statement.sequence = options.sequence > 0 ? options.sequence : statement.issued;
  statement.expires = statement.issued + options.expiresDays * 86400;
  for (const std::string& name :
       {clientManifestName(options.os), assetsManifestName(options.os), publishedLauncherName(options.os)}) {
    const std::filesystem::path file = options.outDir / name;
    if (!std::filesystem::exists(file)) continue;  // a distribution without a launcher build
    auto fact = factOf(file);
    if (!fact) return fail(fact.error());
    if (name != publishedLauncherName(options.os)) fact->path = contentAddressedName(fact->sha256);
    statement.files[name] = *fact;
  }
  const std::string bytes = renderStatement(statement);
  return writeDocumentAndCompressedCopy(options.outDir / releaseStatementName(options.os),
                                        renderStatementDocument(bytes, {options.signKey->sign(bytes)}));
}

}  // namespace

Result<BuildSummary> buildDistribution(const BuildOptions& options, const BuildProgress& progress) {
  auto clientSources = listFiles(options.clientDir, true);
  if (!clientSources) return fail(clientSources.error());
  auto assetsSources = listFiles(options.assetsDir, false);
  if (!assetsSources) return fail(assetsSources.error());

  std::vector<Source> sources = std::move(*assetsSources);
  std::map<std::string, bool> seen;
  for (const Source& source : sources) seen[source.localFile] = true;
  for (Source& source : *clientSources) {
    if (seen.contains(source.localFile)) {
      return fail(errorf("%s is in both the client and the assets folder", source.localFile));
    }
    sources.push_back(std::move(source));
  }
  std::vector<std::string> paths;
  for (const Source& source : sources) paths.push_back(source.localFile);
  if (auto startable = checkStartable(paths, options.executable); !startable) return fail(startable.error());
  if (auto created = platform::createDirectories(options.outDir, 0755); !created) return fail(created.error());

  const PreviousBuild previous = previousBuild(options);
  const std::vector<Release> earlier = earlierReleases(options, previous);
  // Before any package is replaced: the last build's versions stay as references.
  if (options.patchHistory > 0) {
    for (const auto& [path, entry] : previous.entries) {
      (void)keepVersion(options.outDir, entry.unpackedHash, joinBelow(options.outDir, entry.url));
    }
  }
  BuildSummary summary;
  summary.files = sources.size();
  const unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<char> reused(sources.size(), 0);
  auto packed = inParallel(
      sources.size(), threads,
      [&](size_t i) {
        bool wasReused = false;
        auto prepared = prepare(sources[i], options, previous.entries, wasReused);
        reused[i] = wasReused;
        return prepared;
      },
      [&](size_t done) {
        if (progress) progress("packing", done, sources.size());
      });
  if (!packed) return fail(packed.error());
  summary.reused = static_cast<size_t>(std::count(reused.begin(), reused.end(), 1));
  summary.packed = sources.size() - summary.reused;
  if (options.patchHistory > 0) {
    auto patches = buildPatches(options, sources, previous, earlier, threads, progress);
    if (!patches) return fail(patches.error());
    summary.patches = *patches;
  }
  const std::set<std::string> lastManifests = currentManifestNames(options);
  const Documents manifests = renderManifests(options, sources);
  bool keepStatement = false;
  if (options.signKey) {
    auto last = lastStatement(options);
    if (!last) return fail(last.error());
    auto kept = keepsLastStatement(options, *last, manifests);
    if (!kept) return fail(kept.error());
    keepStatement = *kept;
  }
  if (auto written = writeManifests(options, manifests); !written) return fail(written.error());
  if (options.launcher) {
    if (auto published = publishLauncher(options); !published) return fail(published.error());
  }
  if (options.signKey && !keepStatement) {
    if (auto written = writeReleaseStatement(options); !written) return fail(written.error());
  }
  if (options.patchHistory > 0) {
    if (auto recorded = recordHistory(options, sources, earlier); !recorded) return fail(recorded.error());
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(historyFolder(options.outDir), ignored);
    std::filesystem::remove_all(options.outDir / "patches", ignored);
  }
  removeUnlistedFiles(options, sources, previous);
  removeUnnamedManifests(options, lastManifests);
  return summary;
}

}  // namespace launcher::publish
