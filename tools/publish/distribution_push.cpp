// Pushing a built distribution to a folder in the order players need.

#include "tools/publish/distribution_push.h"

#include <set>
#include <vector>

#include "base/text_format.h"
#include "core/manifest.h"
#include "core/paths.h"
#include "core/release_statement.h"
#include "platform/platform.h"
#include "tools/publish/text_file.h"

namespace launcher::publish {
namespace {

// The folders whose files are named by their content: a name there always holds the same bytes.
constexpr const char* kContentFolders[] = {"packages", "patches", "manifests"};

struct Release {
  std::vector<std::string>
      contentNamed;  // packages, patches and content-addressed manifests, as the release names them
  bool found = false;
};

// What the release in `folder` names by content, read from its own documents.
Result<Release> releaseIn(const std::filesystem::path& folder, const std::string& os) {
  Release release;
  for (const std::string& name : {clientManifestName(os), assetsManifestName(os)}) {
    if (!fileExists(folder / name)) continue;
    auto text = readTextFile(folder / name);
    if (!text) return fail(text.error());
    Result<std::vector<ManifestEntry>> entries = fail(Error(""));
    if (name == clientManifestName(os)) {
      auto read = readClientManifest(*text);
      entries = read ? Result<std::vector<ManifestEntry>>(std::move(read->files)) : fail(read.error());
    } else {
      auto read = readAssetsManifest(*text);
      entries = read ? Result<std::vector<ManifestEntry>>(std::move(read->files)) : fail(read.error());
    }
    if (!entries) return fail(errorf("%s: %w", folder / name, entries.error()));
    release.found = true;
    for (const ManifestEntry& entry : *entries) {
      release.contentNamed.push_back(entry.url);
      for (const ManifestPatch& patch : entry.patches) release.contentNamed.push_back(patch.url);
    }
  }
  const std::filesystem::path statementFile = folder / releaseStatementName(os);
  if (fileExists(statementFile)) {
    auto text = readTextFile(statementFile);
    if (!text) return fail(text.error());
    auto statement = readUncheckedStatement(*text);
    if (!statement) return fail(errorf("%s: %w", statementFile, statement.error()));
    for (const auto& [name, fact] : statement->files) {
      if (fact.path.empty()) continue;
      release.contentNamed.push_back(fact.path);
      release.contentNamed.push_back(fact.path + ".gz");
    }
  }
  return release;
}

// A name a release gives, as a path below `folder`; a name that would leave it is refused.
Result<std::filesystem::path> below(const std::filesystem::path& folder, const std::string& name) {
  auto relative = safeRelativePath(name);
  if (!relative) return fail(relative.error());
  return joinBelow(folder, *relative);
}

class FolderPush {
 public:
  FolderPush(const PushOptions& options, const std::function<void(std::string_view)>& say)
      : options_(options), say_(say) {}

  // A file named by its content: put unless the target has it at the same size.
  Result<void> putContentNamed(const std::string& name) {
    auto from = below(options_.dist, name);
    auto to = below(options_.to, name);
    if (!from) return fail(from.error());
    if (!to) return fail(to.error());
    std::error_code code;
    if (std::filesystem::file_size(*to, code) == std::filesystem::file_size(*from, code) && !code) {
      ++summary_.skipped;
      return {};
    }
    return put(name, *from, *to);
  }

  // A document replaced in place: put unless the target holds the same bytes. Absent in dist: nothing to put.
  Result<void> putDocument(const std::string& name) {
    const std::filesystem::path from = options_.dist / name;
    if (!fileExists(from)) return {};
    auto bytes = readTextFile(from);
    if (!bytes) return fail(bytes.error());
    const std::filesystem::path to = options_.to / name;
    if (fileHolds(to, *bytes)) {
      ++summary_.skipped;
      return {};
    }
    return put(name, from, to);
  }

  // Removes from the content folders every file neither release names.
  void removeUnnamed(const std::set<std::filesystem::path>& named) {
    for (const char* folder : kContentFolders) {
      std::vector<std::filesystem::path> unnamed;
      std::error_code code;
      for (auto it = std::filesystem::recursive_directory_iterator(options_.to / folder, code);
           !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
        if (!it->is_directory() && !named.contains(it->path().lexically_normal())) unnamed.push_back(it->path());
      }
      for (const std::filesystem::path& path : unnamed) {
        say_(textf("remove %s", path.lexically_relative(options_.to).generic_string()));
        ++summary_.removed;
        if (!options_.dryRun) std::filesystem::remove(path, code);
      }
    }
  }

  PushSummary summary() const { return summary_; }

 private:
  Result<void> put(const std::string& name, const std::filesystem::path& from, const std::filesystem::path& to) {
    say_(textf("put %s", name));
    ++summary_.put;
    if (options_.dryRun) return {};
    if (auto created = platform::createDirectories(to.parent_path(), 0755); !created) return created;
    // Whole or not at all: a reader of the name sees the old file or the new one.
    const std::filesystem::path partial = to.string() + ".push-partial";
    std::error_code code;
    std::filesystem::copy_file(from, partial, std::filesystem::copy_options::overwrite_existing, code);
    if (!code) std::filesystem::rename(partial, to, code);
    if (code) {
      std::filesystem::remove(partial, code);
      return fail(systemError("put", to.string(), code));
    }
    return {};
  }

  const PushOptions& options_;
  const std::function<void(std::string_view)>& say_;
  PushSummary summary_;
};

}  // namespace

Result<PushSummary> pushToFolder(const PushOptions& options, const std::function<void(std::string_view)>& say) {
  const std::string client = clientManifestName(options.os);
  const std::string assets = assetsManifestName(options.os);
  const std::string statement = releaseStatementName(options.os);
  const std::string launcherBuild = publishedLauncherName(options.os);
  auto release = releaseIn(options.dist, options.os);
  if (!release) return fail(release.error());
  if (!release->found) return fail(errorf("%s holds no %s: build it first", options.dist, client));
  // What the target serves now stays until this release is wholly in place.
  auto before = releaseIn(options.to, options.os);
  if (!before) return fail(before.error());

  FolderPush push(options, say);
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
  // this push, and whatever else the built folder holds (build keeps the last
  // release's files beside this one's): a push interrupted and run again still
  // knows the release before, whatever half of its documents the target lost.
  std::set<std::filesystem::path> named;
  for (const Release* kept : {&*release, &*before}) {
    for (const std::string& name : kept->contentNamed) {
      if (auto path = below(options.to, name)) named.insert(path->lexically_normal());
    }
  }
  for (const char* folder : kContentFolders) {
    std::error_code code;
    for (auto it = std::filesystem::recursive_directory_iterator(options.dist / folder, code);
         !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
      if (!it->is_directory())
        named.insert((options.to / it->path().lexically_relative(options.dist)).lexically_normal());
    }
  }
  push.removeUnnamed(named);
  return push.summary();
}

}  // namespace launcher::publish
