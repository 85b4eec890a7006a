#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/manifest.h"
#include "core/patch_reader.h"
#include "support/scripted_server.h"
#include "support/temp_home.h"

namespace launcher::publish {
class SecretKey;
}

namespace launcher::test {

using FileContents = std::map<std::string, std::string>;  // local path -> content

// A distribution built by the publisher's own code from files given in
// memory, served below "/dist/" by a scripted server (scripted answers
// override single files).
class Distribution {
 public:
  Distribution();

  // Publishes the files (the client's and the assets'), replacing what was published.
  void publish(const FileContents& client, const FileContents& assets, int64_t revision = 1);
  std::string baseUrl() const { return server.url("/dist/"); }
  std::vector<ManifestEntry> entries() const;  // assets first, then client, as read back
  // The published folder (what the server serves below "/dist/").
  std::filesystem::path site() const { return work_.path() / "site/dist"; }

  ScriptedServer server;
  // With a key, each publish also signs its release statement with this sequence (0: the time).
  const publish::SecretKey* signKey = nullptr;
  int64_t sequence = 0;
  // The kinds each publish may make its patches of (the publisher's default when empty).
  std::vector<PatchKind> patchKinds;

 private:
  TempDir work_;
  int builds_ = 0;
};

// The LZMA-alone stream of the bytes.
std::string lzmaOf(const std::string& content);

// Whether every file of `files` is installed below `folder` with that content.
bool installedAs(const std::filesystem::path& folder, const FileContents& files);

}  // namespace launcher::test
