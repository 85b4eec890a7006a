// Pushing a built distribution to a target (a folder, an S3 bucket) in the order players need.

#include "tools/publish/distribution_push.h"

#include <map>
#include <set>
#include <vector>

#include "base/text_format.h"
#include "core/manifest.h"
#include "core/release_statement.h"

namespace launcher::publish {
namespace {

// The folders whose files are named by their content: a name there always holds the same bytes.
constexpr const char* kContentFolders[] = {"packages", "patches", "manifests"};

struct Release {
  // Packages, patches and content-addressed manifests, as the release names them.
  std::vector<std::string> contentNamed;
  bool found = false;
};

Result<std::vector<ManifestEntry>> entriesOf(const std::string& name, const std::string& text, bool client) {
  if (client) {
    auto read = readClientManifest(text);
    if (!read) return fail(errorf("%s: %w", name, read.error()));
    return std::move(read->files);
  }
  auto read = readAssetsManifest(text);
  if (!read) return fail(errorf("%s: %w", name, read.error()));
  return std::move(read->files);
}

// What the release a target holds names by content, read from its own documents.
Result<Release> releaseIn(PushTarget& target, const std::string& os) {
  Release release;
  for (const std::string& name : {clientManifestName(os), assetsManifestName(os)}) {
    auto text = target.read(name);
    if (!text) return fail(text.error());
    if (!*text) continue;
    auto entries = entriesOf(name, **text, name == clientManifestName(os));
    if (!entries) return fail(entries.error());
    release.found = true;
    for (const ManifestEntry& entry : *entries) {
      release.contentNamed.push_back(entry.url);
      for (const ManifestPatch& patch : entry.patches) release.contentNamed.push_back(patch.url);
    }
  }
  const std::string statementName = releaseStatementName(os);
  auto text = target.read(statementName);
  if (!text) return fail(text.error());
  if (*text) {
    auto statement = readUncheckedStatement(**text);
    if (!statement) return fail(errorf("%s: %w", statementName, statement.error()));
    for (const auto& [name, fact] : statement->files) {
      if (fact.path.empty()) continue;
      release.contentNamed.push_back(fact.path);
      release.contentNamed.push_back(fact.path + ".gz");
    }
  }
  return release;
}

// What the content folders of a target hold, by name, with each size: one
// listing per folder instead of a request per object.
Result<std::map<std::string, uint64_t>> contentOf(PushTarget& target) {
  std::map<std::string, uint64_t> content;
  for (const char* folder : kContentFolders) {
    auto listed = target.list(folder);
    if (!listed) return fail(listed.error());
    content.merge(*listed);
  }
  return content;
}

class Push {
 public:
  // `present`: what the target's content folders held before the push.
  Push(const PushOptions& options, PushTarget& dist, PushTarget& target, std::map<std::string, uint64_t> present,
       const std::function<void(std::string_view)>& say)
      : options_(options), dist_(dist), target_(target), present_(std::move(present)), say_(say) {}

  // A file named by its content: put unless the target has it at the same size.
  Result<void> putContentNamed(const std::string& name) {
    auto ours = dist_.sizeOf(name);
    if (!ours) return fail(ours.error());
    if (!*ours) return fail(errorf("the release names %s, which %s does not hold", name, options_.dist));
    const auto theirs = present_.find(name);
    if (theirs != present_.end() && theirs->second == *ours) {
      ++summary_.skipped;
      return {};
    }
    return put(name);
  }

  // A document replaced in place: put unless the target holds the same bytes. Absent in dist: nothing to put.
  Result<void> putDocument(const std::string& name) {
    auto ours = dist_.read(name);
    if (!ours) return fail(ours.error());
    if (!*ours) return {};
    auto theirs = target_.read(name);
    if (!theirs) return fail(theirs.error());
    if (*theirs == *ours) {
      ++summary_.skipped;
      return {};
    }
    return put(name);
  }

  // Removes from the content folders every object neither release names
  // (what this push put is named, so the listing before it is enough).
  Result<void> removeUnnamed(const std::set<std::string>& named) {
    for (const auto& [name, size] : present_) {
      if (named.contains(name)) continue;
      say_(textf("remove %s", name));
      ++summary_.removed;
      if (options_.dryRun) continue;
      if (auto removed = target_.remove(name); !removed) return removed;
    }
    return {};
  }

  PushSummary summary() const { return summary_; }

 private:
  Result<void> put(const std::string& name) {
    say_(textf("put %s", name));
    ++summary_.put;
    if (options_.dryRun) return {};
    return target_.put(name, options_.dist / name);
  }

  const PushOptions& options_;
  PushTarget& dist_;
  PushTarget& target_;
  const std::map<std::string, uint64_t> present_;
  const std::function<void(std::string_view)>& say_;
  PushSummary summary_;
};

}  // namespace

Result<PushSummary> pushRelease(const PushOptions& options, PushTarget& target,
                                const std::function<void(std::string_view)>& say) {
  const std::string client = clientManifestName(options.os);
  const std::string assets = assetsManifestName(options.os);
  const std::string statement = releaseStatementName(options.os);
  const std::string launcherBuild = publishedLauncherName(options.os);
  const std::unique_ptr<PushTarget> dist = folderTarget(options.dist);
  auto release = releaseIn(*dist, options.os);
  if (!release) return fail(release.error());
  if (!release->found) return fail(errorf("%s holds no %s: build it first", options.dist, client));
  // What the target serves now stays until this release is wholly in place.
  auto before = releaseIn(target, options.os);
  if (!before) return fail(before.error());

  auto present = contentOf(target);
  if (!present) return fail(present.error());
  Push push(options, *dist, target, std::move(*present), say);
  for (const std::string& name : release->contentNamed) {
    if (auto put = push.putContentNamed(name); !put) return fail(put.error());
  }
  // The launcher build before its digest and the statement that name it;
  // the compressed copies before their documents; the statement last.
  for (const std::string& name : {launcherBuild, assets + ".gz", client + ".gz", assets, client,
                                  launcherBuild + ".sha256", statement + ".gz", statement}) {
    if (auto put = push.putDocument(name); !put) return fail(put.error());
  }
  // Kept: what this release names, what the target's documents named before
  // this push, and whatever else the built folder holds: a push interrupted
  // and run again still knows the release before, whatever half of its
  // documents the target lost.
  auto built = contentOf(*dist);
  if (!built) return fail(built.error());
  std::set<std::string> named;
  for (const auto& [name, size] : *built) named.insert(name);
  for (const Release* kept : {&*release, &*before}) named.insert(kept->contentNamed.begin(), kept->contentNamed.end());
  if (auto removed = push.removeUnnamed(named); !removed) return fail(removed.error());
  return push.summary();
}

Result<PushSummary> pushDistribution(const PushOptions& options, const std::function<void(std::string_view)>& say) {
  auto s3 = s3LocationOf(options.to, options.endpoint, options.region, options.acl);
  if (!s3) return fail(s3.error());
  if (!*s3) {
    const std::unique_ptr<PushTarget> folder = folderTarget(options.to);
    return pushRelease(options, *folder, say);
  }
  auto store = s3Target(std::move(**s3));
  if (!store) return fail(store.error());
  return pushRelease(options, **store, say);
}

}  // namespace launcher::publish
