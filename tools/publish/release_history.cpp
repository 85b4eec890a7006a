// The publisher's history of releases: what each held, and the earlier versions kept.

#include "tools/publish/release_history.h"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "base/text_format.h"
#include "core/lzma_reader.h"
#include "core/sha256.h"
#include "platform/platform.h"
#include "tools/publish/text_file.h"

namespace launcher::publish {
namespace {

// Keeps a JSON record of past releases and, beside it, one packed file for each unpacked hash.
// Reading the record is all or nothing: one entry without a files object, or with a hash that does
// not parse, makes readReleases return no releases. Versions are stored by hash, so releases that
// share a file's content share one kept copy. forgetVersionsNotIn goes only by the list it is
// given, so that list has to hold each release whose versions must stay.
std::filesystem::path releasesFile(const std::filesystem::path& outDir) {
  return historyFolder(outDir) / "releases.json";
}

std::filesystem::path versionsFolder(const std::filesystem::path& outDir) { return historyFolder(outDir) / "files"; }

}  // namespace

std::filesystem::path historyFolder(const std::filesystem::path& outDir) { return outDir / kHistoryFolder; }

std::filesystem::path keptVersion(const std::filesystem::path& outDir, const std::string& unpackedHash) {
  return versionsFolder(outDir) / (unpackedHash + ".lzma");
}

Result<std::string> unpackKeptVersion(const std::filesystem::path& outDir, const std::string& unpackedHash) {
  const std::filesystem::path packed = keptVersion(outDir, unpackedHash);
  auto file = platform::File::open(packed, platform::OpenMode::kRead, 0);
  if (!file) return fail(file.error());
  auto reader = LzmaReader::open(*file, pathText(packed.filename()));
  if (!reader) return fail(reader.error());
  std::string bytes;
  std::vector<char> buffer(1 << 20);
  while (true) {
    auto count = reader->read(buffer);
    if (!count) return fail(count.error());
    // A read of zero bytes marks the end of the unpacked data. Until then each pass adds what was
    // read into the 1 MiB buffer.
    if (*count == 0) return bytes;
    bytes.append(buffer.data(), *count);
  }
}

std::vector<Release> readReleases(const std::filesystem::path& outDir) {
  auto text = readTextFile(releasesFile(outDir));
  if (!text) return {};
  // With exceptions turned off, text that does not parse gives a discarded value, which is not an
  // array and so leads to the empty result below.
  const auto document = nlohmann::json::parse(*text, nullptr, false);
  if (!document.is_array()) return {};
  std::vector<Release> releases;
  for (const auto& item : document) {
    if (!item.is_object() || !item.contains("files") || !item["files"].is_object()) return {};
    Release release;
    release.revision = item.value("revision", int64_t{0});
    for (const auto& [path, hash] : item["files"].items()) {
      // Hashes name files below the history: nothing else is taken for one.
      if (!hash.is_string() || !parseDigestText(hash.get<std::string>())) return {};
      release.files[path] = hash.get<std::string>();
    }
    releases.push_back(std::move(release));
  }
  return releases;
}

Result<void> writeReleases(const std::filesystem::path& outDir, const std::vector<Release>& releases) {
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  for (const Release& release : releases) {
    // Pairs that start with a string make the inner braces a JSON object, and ordered_json writes
    // revision ahead of files.
    document.push_back({{"revision", release.revision}, {"files", release.files}});
  }
  if (auto created = platform::createDirectories(historyFolder(outDir), 0755); !created) return created;
  return writeTextFile(releasesFile(outDir), document.dump(1) + "\n");
}

Result<void> keepVersion(const std::filesystem::path& outDir, const std::string& unpackedHash,
                         const std::filesystem::path& package) {
  // The hash becomes part of a path, so it is checked before a folder or link is made.
  if (!parseDigestText(unpackedHash)) return fail(errorf("%q is not a SHA-256", unpackedHash));
  const std::filesystem::path kept = keptVersion(outDir, unpackedHash);
  std::error_code code;
  if (std::filesystem::exists(kept, code)) return {};
  if (auto created = platform::createDirectories(kept.parent_path(), 0755); !created) return created;
  // A package is replaced by a rename, never written in place: the link keeps the old bytes.
  std::filesystem::create_hard_link(package, kept, code);
  // copy_file sets code afresh, so the check below sees the outcome of the last way tried, not the
  // failed link.
  if (code) std::filesystem::copy_file(package, kept, code);
  if (code) return fail(systemError("keep", pathText(package), code));
  return {};
}

void forgetVersionsNotIn(const std::filesystem::path& outDir, const std::vector<Release>& releases) {
  std::set<std::string> named;
  for (const Release& release : releases) {
    // The suffix makes these whole file names, in the form keptVersion gives them, so they compare
    // directly with the folder's entries.
    for (const auto& [path, hash] : release.files) named.insert(hash + ".lzma");
  }
  std::error_code code;
  // When the folder can't be opened, the iterator given an error code equals the end, and the loop
  // does nothing.
  for (const auto& item : std::filesystem::directory_iterator(versionsFolder(outDir), code)) {
    if (!named.contains(pathText(item.path().filename()))) {
      std::error_code ignored;
      std::filesystem::remove(item.path(), ignored);
    }
  }
}

}  // namespace launcher::publish
