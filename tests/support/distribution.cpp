/*
 * Turns in-memory files into a published folder that tests can fetch over HTTP or read back from
 * disk. Publishing writes the input to scratch folders and builds into site/dist, and the
 * manifests are read back from there, so a publish must come first. The free helpers pack bytes
 * through a temporary folder and compare an installed tree with expected contents.
 */
#include "support/distribution.h"

#include <stdexcept>

#include "platform/platform.h"
#include "tools/publish/distribution_builder.h"
#include "tools/publish/lzma_packer.h"

namespace launcher::test {

Distribution::Distribution() { server.serveFolder(work_.path() / "site"); }

void Distribution::publish(const FileContents& client, const FileContents& assets, int64_t revision) {
  // The counter gives each call its own input folder (source1, then source2), so files left out of
  // a later publish don't linger in its input.
  const auto source = work_.path() / ("source" + std::to_string(++builds_));
  for (const auto& [path, content] : client) writeFile(source / "client" / path, content);
  for (const auto& [path, content] : assets) writeFile(source / "assets" / path, content);
  // An empty map writes no file, so its folder would otherwise not exist for the builder.
  std::filesystem::create_directories(source / "client");
  std::filesystem::create_directories(source / "assets");
  publish::BuildOptions options;
  options.clientDir = source / "client";
  options.assetsDir = source / "assets";
  options.outDir = work_.path() / "site/dist";
  options.os = std::string(platform::osWord());
  options.revision = revision;
  options.executable = "bin/otclient";
  options.preset = 1;
  options.signKey = signKey;
  options.sequence = sequence;
  if (!patchKinds.empty()) options.patchKinds = patchKinds;
  auto built = publish::buildDistribution(options);
  if (!built) throw std::runtime_error(built.error().text());
}

std::vector<ManifestEntry> Distribution::entries() const {
  const auto dist = work_.path() / "site/dist";
  const std::string os(platform::osWord());
  const auto client = readClientManifest(readFile(dist / ("client." + os + ".json")));
  const auto assets = readAssetsManifest(readFile(dist / ("assets." + os + ".json")));
  return combinedFileList(*client, *assets);
}

std::string lzmaOf(const std::string& content) {
  TempDir dir;
  writeFile(dir.path() / "plain", content);
  // The packer works on files, so the bytes go through a folder that is removed once the result
  // has been read.
  if (!publish::packLzmaAlone(dir.path() / "plain", dir.path() / "packed", 1)) throw std::runtime_error("packing");
  return readFile(dir.path() / "packed");
}

bool installedAs(const std::filesystem::path& folder, const FileContents& files) {
  for (const auto& [path, content] : files) {
    // The type check comes first, so a missing file or a folder in its place gives false without
    // being read. Extra files below the folder go unnoticed, and an empty map gives true.
    if (!std::filesystem::is_regular_file(folder / path) || readFile(folder / path) != content) return false;
  }
  return true;
}

}  // namespace launcher::test
