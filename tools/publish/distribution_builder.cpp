#include "tools/publish/distribution_builder.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "core/manifest.h"
#include "core/paths.h"
#include "core/release_statement.h"
#include "core/sha256.h"
#include "core/utc_time.h"
#include "platform/platform.h"
#include "tools/publish/distribution_check.h"
#include "tools/publish/lzma_packer.h"
#include "tools/publish/release_signing.h"

namespace launcher::publish {
namespace {

using OrderedJson = nlohmann::ordered_json;

struct Source {
  std::filesystem::path path;
  std::string localFile;  // "/" separators
  bool isClient = false;
  ManifestEntry entry;
};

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
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.localFile < b.localFile; });
  return sources;
}

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The entries of the last build in outDir, by local path.
std::map<std::string, ManifestEntry> previousEntries(const BuildOptions& options) {
  std::map<std::string, ManifestEntry> entries;
  const auto add = [&entries](const std::vector<ManifestEntry>& files) {
    for (const ManifestEntry& file : files) entries[file.localFile] = file;
  };
  if (auto client = readClientManifest(readWhole(options.outDir / clientManifestName(options.os)))) {
    add(client->files);
  }
  if (auto assets = readAssetsManifest(readWhole(options.outDir / assetsManifestName(options.os)))) {
    add(assets->files);
  }
  return entries;
}

// Still current: same content as then, and the packed file still holds what was published.
bool canReuse(const ManifestEntry& previous, const ManifestEntry& fresh, const std::filesystem::path& packedPath) {
  if (previous.unpackedHash != fresh.unpackedHash || previous.url != fresh.url) return false;
  const auto packedHash = sha256OfFile(packedPath);
  return packedHash && *packedHash == previous.packedHash;
}

Result<void> prepare(Source& source, const BuildOptions& options, const std::map<std::string, ManifestEntry>& previous,
                     bool& reused) {
  auto unpackedHash = sha256OfFile(source.path);
  if (!unpackedHash) return fail(unpackedHash.error());
  ManifestEntry& entry = source.entry;
  entry.localFile = source.localFile;
  entry.unpackedHash = *unpackedHash;
  entry.unpackedSize = static_cast<int64_t>(std::filesystem::file_size(source.path));
  entry.url = "packages/" + source.localFile + ".lzma";
  const std::filesystem::path packedPath = options.outDir / entry.url;

  const auto earlier = previous.find(entry.localFile);
  if (earlier != previous.end() && canReuse(earlier->second, entry, packedPath)) {
    entry.packedHash = earlier->second.packedHash;
    entry.packedSize = earlier->second.packedSize;
    reused = true;
    return {};
  }
  auto packed = packLzmaAlone(source.path, packedPath, options.preset);
  if (!packed) return fail(errorf("packing %s: %w", source.localFile, packed.error()));
  entry.packedHash = digestText(packed->digest);
  entry.packedSize = packed->size;
  reused = false;
  return {};
}

OrderedJson fileJson(const ManifestEntry& file) {
  return OrderedJson{{"localfile", file.localFile},       {"packedhash", file.packedHash},
                     {"packedsize", file.packedSize},     {"url", file.url},
                     {"unpackedhash", file.unpackedHash}, {"unpackedsize", file.unpackedSize}};
}

Result<void> writeText(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path partial = path.string() + ".partial";
  {
    auto file = platform::File::open(partial, platform::OpenMode::kTruncate, 0644);
    if (!file) return fail(file.error());
    if (auto written = file->write(text); !written) return written;
    if (auto closed = file->close(); !closed) return closed;
  }
  std::error_code code;
  std::filesystem::rename(partial, path, code);
  if (code) return fail(systemError("rename", partial.string() + " " + path.string(), code));
  return {};
}

Result<void> writeManifests(const BuildOptions& options, const std::vector<Source>& sources) {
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
  if (auto written = writeText(options.outDir / assetsManifestName(options.os), assets.dump(1) + "\n"); !written) {
    return written;
  }
  // The client manifest last: a launcher that sees it sees a complete distribution.
  return writeText(options.outDir / clientManifestName(options.os), client.dump(1) + "\n");
}

Result<void> publishLauncher(const BuildOptions& options) {
  const std::string name = publishedLauncherName(options.os);
  const std::filesystem::path target = options.outDir / name;
  std::error_code code;
  std::filesystem::copy_file(*options.launcher, target, std::filesystem::copy_options::overwrite_existing, code);
  if (code) return fail(systemError("copy", options.launcher->string(), code));
  auto digest = sha256OfFile(target);
  if (!digest) return fail(digest.error());
  return writeText(target.string() + ".sha256", *digest + "  " + name + "\n");
}

Result<FileFact> factOf(const std::filesystem::path& file) {
  auto digest = sha256OfFile(file);
  if (!digest) return fail(digest.error());
  return FileFact{static_cast<int64_t>(std::filesystem::file_size(file)), *parseDigestText(*digest)};
}

Result<void> writeReleaseStatement(const BuildOptions& options) {
  ReleaseStatement statement;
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
    statement.files[name] = *fact;
  }
  const std::string bytes = renderStatement(statement);
  return writeText(options.outDir / releaseStatementName(options.os),
                   renderStatementDocument(bytes, {options.signKey->sign(bytes)}));
}

}  // namespace

std::string publishedLauncherName(std::string_view os) {
  return os == "windows" ? "ZentarvikLauncher.exe" : "ZentarvikLauncher";
}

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

  const std::map<std::string, ManifestEntry> previous = previousEntries(options);
  BuildSummary summary;
  summary.files = sources.size();
  std::mutex mutex;
  std::optional<Error> firstError;
  std::atomic<size_t> next{0};
  size_t done = 0;
  const unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (size_t i = next++; i < sources.size(); i = next++) {
          bool reused = false;
          auto prepared = prepare(sources[i], options, previous, reused);
          std::lock_guard lock(mutex);
          if (!prepared && !firstError) firstError = prepared.error();
          (reused ? summary.reused : summary.packed) += prepared ? 1 : 0;
          if (progress) progress(++done, sources.size());
          if (firstError) next = sources.size();
        }
      });
    }
  }
  if (firstError) return fail(*firstError);
  if (auto written = writeManifests(options, sources); !written) return fail(written.error());
  if (options.launcher) {
    if (auto published = publishLauncher(options); !published) return fail(published.error());
  }
  if (options.signKey) {
    if (auto written = writeReleaseStatement(options); !written) return fail(written.error());
  }
  return summary;
}

}  // namespace launcher::publish
