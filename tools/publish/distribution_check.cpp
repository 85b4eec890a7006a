#include "tools/publish/distribution_check.h"

#include <fstream>
#include <sstream>

#include "base/path_text.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/text_format.h"
#include "core/manifest.h"
#include "core/paths.h"
#include "core/release_statement.h"
#include "core/sha256.h"
#include "core/utc_time.h"
#include "tools/publish/distribution_builder.h"

namespace launcher::publish {
namespace {

Result<std::string> readWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(errorf("could not read %s", file));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "linux" of "release.linux.json", or "".
std::string osOfStatementName(const std::string& name) {
  const std::string prefix = "release.", suffix = ".json";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return "";
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

Result<void> checkPackages(const std::filesystem::path& folder, const std::vector<ManifestEntry>& entries) {
  for (const ManifestEntry& entry : entries) {
    const std::filesystem::path packed = joinBelow(folder, entry.url);
    auto digest = sha256OfFile(packed);
    if (!digest) return fail(errorf("package %s: %w", entry.url, digest.error()));
    std::error_code code;
    const auto size = std::filesystem::file_size(packed, code);
    if (code || static_cast<int64_t>(size) != entry.packedSize || !equalIgnoringCase(*digest, entry.packedHash)) {
      return fail(errorf("package %s does not match its manifest entry", entry.url));
    }
  }
  return {};
}

Result<std::string> verifyStatement(const std::filesystem::path& folder, const std::string& os, const PublicKey& key) {
  const std::string name = releaseStatementName(os);
  auto document = readWhole(folder / name);
  if (!document) return fail(document.error());
  const TrustedKeys keys{key};
  auto statement = acceptStatement(*document, StatementRules{&keys, os, utcNow(), {}});
  if (!statement) return fail(errorf("%s: %w", name, statement.error()));

  const std::string clientName = clientManifestName(os), assetsName = assetsManifestName(os);
  std::string bodies[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& manifest = i == 0 ? clientName : assetsName;
    auto body = readWhole(folder / manifest);
    if (!body) return fail(body.error());
    if (auto stated = checkStatedFile(*statement, manifest, *body); !stated) return fail(stated.error());
    bodies[i] = std::move(*body);
  }
  const std::string launcherName = publishedLauncherName(os);
  if (statement->files.contains(launcherName)) {
    auto build = readWhole(folder / launcherName);
    if (!build) return fail(build.error());
    if (auto stated = checkStatedFile(*statement, launcherName, *build); !stated) return fail(stated.error());
    auto checksum = readWhole(folder / (launcherName + ".sha256"));
    if (!checksum || !equalIgnoringCase(trimSpace(checksum->substr(0, checksum->find_first_of(kWhiteSpace))),
                                        digestText(statement->files.at(launcherName).sha256))) {
      return fail(errorf("%s.sha256 does not name the signed launcher build", launcherName));
    }
  }
  auto pair = acceptManifestPair(clientName, bodies[0], assetsName, bodies[1]);
  if (!pair) return fail(pair.error());
  const std::vector<ManifestEntry> entries = combinedFileList(pair->client, pair->assets);
  std::vector<std::string> paths;
  for (const ManifestEntry& entry : entries) paths.push_back(entry.localFile);
  if (auto startable = checkStartable(paths, pair->client.executable); !startable) {
    return fail(errorf("%s: %w", clientName, startable.error()));
  }
  if (auto packages = checkPackages(folder, entries); !packages) return fail(packages.error());
  return textf("%s: signed by %s, sequence %d, expires %s, %d packages match", name, keyIdOf(key), statement->sequence,
               utcTimeText(statement->expires), entries.size());
}

}  // namespace

Result<void> checkStartable(const std::vector<std::string>& localFiles, std::string_view executable) {
  const std::vector<std::string> missing = missingForLaunch(localFiles, executable);
  if (missing.empty()) return {};
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + quoteText(name);
  return fail(
      errorf("the launcher could not start this client: the client and assets folders lack %s "
             "(it needs the executable, init.lua, data and modules)",
             names));
}

Result<std::vector<std::string>> verifyDistribution(const std::filesystem::path& folder, const PublicKey& key) {
  std::vector<std::string> lines;
  std::error_code code;
  for (const auto& item : std::filesystem::directory_iterator(folder, code)) {
    const std::string os = osOfStatementName(pathText(item.path().filename()));
    if (os.empty()) continue;
    auto line = verifyStatement(folder, os, key);
    if (!line) return fail(line.error());
    lines.push_back(std::move(*line));
  }
  if (code) return fail(systemError("open", pathText(folder), code));
  if (lines.empty()) return fail(errorf("%s holds no release statement (release.<os>.json)", folder));
  return lines;
}

}  // namespace launcher::publish
