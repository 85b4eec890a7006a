#pragma once

// The manifests' records, how a document is read, and the rules a pair and its entries must pass.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace launcher {

// A way to an entry's file from an earlier version of it (core/patch_reader.h).
struct ManifestPatch {
  std::string from;        // "from": SHA-256 of the earlier version (its "unpackedhash")
  std::string url;         // "url": below the base URL, like an entry's
  int64_t packedSize = 0;  // "packedsize": the patch's bytes
  std::string packedHash;  // "packedhash": SHA-256 of the patch's bytes
  std::string kind;        // "kind": absent for a zstd frame, "bsdiff"; another is passed over
  bool operator==(const ManifestPatch&) const = default;
};

// One file of the installation.
struct ManifestEntry {
  std::string localFile;     // "localfile": path below the app directory
  std::string packedHash;    // "packedhash": SHA-256 of the delivered bytes
  int64_t packedSize = 0;    // "packedsize"
  std::string url;           // "url": below the base URL; ".lzma" means an LZMA-alone stream
  std::string unpackedHash;  // "unpackedhash": SHA-256 of the installed file
  int64_t unpackedSize = 0;  // "unpackedsize"
  // "patches": optional; a launcher that knows nothing of them fetches the whole file.
  std::vector<ManifestPatch> patches;
  bool operator==(const ManifestEntry&) const = default;
};

// The client manifest.
struct ClientInfo {
  int64_t revision = 0;
  std::string version;
  std::vector<ManifestEntry> files;
  std::string executable;
  std::string generation;
  std::string variant;
  bool operator==(const ClientInfo&) const = default;
};

// The assets manifest.
struct AssetsInfo {
  std::vector<ManifestEntry> files;
  int64_t version = 0;  // a number here, while the client manifest's version is text
  bool operator==(const AssetsInfo&) const = default;
};

// A document's bytes as a reader takes them: front to back. `readUpTo`, when
// set, is told as the reader goes that it needs nothing before an offset for
// now, so a mapped document can let those pages leave memory (they are read
// back from the file if looked at again).
struct DocumentText {
  DocumentText(std::string_view bytes, std::function<void(size_t)> readUpTo = {})
      : bytes(bytes), readUpTo(std::move(readUpTo)) {}
  DocumentText(const std::string& bytes) : bytes(bytes) {}
  DocumentText(const char* bytes) : bytes(bytes) {}
  std::string_view bytes;
  std::function<void(size_t)> readUpTo;
};

// Reads one manifest document. The body must be exactly one JSON value
// (an object, or null for an empty record) with only white space after it,
// and no byte-order mark. Keys match the record's JSON keys exactly first,
// otherwise ignoring letter case; unknown keys are ignored at every level; the
// last occurrence of a key wins; null leaves a field empty. Integer fields
// take only integral numbers that fit 64 bits, text fields only strings.
// Any fault invalidates the whole document; the error describes it.
Result<ClientInfo> readClientManifest(const DocumentText& body);
Result<AssetsInfo> readAssetsManifest(const DocumentText& body);

// The two documents read and accepted as a pair.
struct ManifestPair {
  ClientInfo client;
  AssetsInfo assets;
};

// Reads both documents and applies the acceptance checks in order; the
// first failure decides. The names are the documents' server names.
Result<ManifestPair> acceptManifestPair(std::string_view clientName, const DocumentText& clientBody,
                                        std::string_view assetsName, const DocumentText& assetsBody);

// The combined file list: the assets manifest's files, then the client manifest's.
std::vector<ManifestEntry> combinedFileList(const ClientInfo& client, const AssetsInfo& assets);

// The combined file list with each installed path once: a path listed again
// with the same hashes is dropped; listed again with other hashes, the list
// can never be installed and is refused with
// "os manifestos listam %q duas vezes com conteudos diferentes". Paths are
// compared after cleaning, as the file system compares names; an unsafe
// path is kept as it is, for its own error where it is used.
Result<std::vector<ManifestEntry>> installationEntries(const ClientInfo& client, const AssetsInfo& assets);

// The same list as the entries' addresses in the two records, which must
// outlive it: a check of a large installation reads it without a copy of
// every entry.
Result<std::vector<const ManifestEntry*>> installationEntryList(const ClientInfo& client, const AssetsInfo& assets);

// What the installation must hold beside the client's executable for a launch.
inline constexpr const char* kRequiredClientEntries[] = {"init.lua", "data", "modules"};

// What of the launch's needs (the executable, then kRequiredClientEntries)
// none of the installation's paths provides, as a file of that name or a
// folder holding one (a manifest lists no empty folder); empty when all are there.
std::vector<std::string> missingForLaunch(const std::vector<std::string>& localFiles, std::string_view executable);

// A signed release's manifest must let the launcher check every byte it
// fetches: each entry needs both SHA-256 digests and its packed size, each
// patch its SHA-256 and size (where an unsigned one may leave them out, and
// its checks are then skipped). Fails naming the first entry that lacks them.
Result<void> requireCheckableEntries(std::string_view manifestName, const std::vector<ManifestEntry>& entries);

// The documents' server names for an operating-system word: "client.<os>.json", "assets.<os>.json".
std::string clientManifestName(std::string_view osWord);
std::string assetsManifestName(std::string_view osWord);

// The launcher build's name on the server for an operating-system word:
// "ZentarvikLauncher.exe" for "windows", else "ZentarvikLauncher".
std::string publishedLauncherName(std::string_view osWord);

}  // namespace launcher
