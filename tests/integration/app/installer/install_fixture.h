#pragma once

// Update and Repair end to end in one process: a published distribution on
// a real server, and an App whose runs the tests start and await.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "app/json_args.h"
#include "base/path_text.h"
#include "support/distribution.h"
#include "support/manifest_names.h"
#include "support/test_app.h"
#include "support/text.h"
#include "support/wait.h"

namespace launcher::test {

// Runs here install a few small files from a local server; far longer means stuck.
inline constexpr std::chrono::seconds kRunDeadline{60};

inline FileContents numberedFiles(const std::string& folder, int howMany, const std::string& salt) {
  FileContents files;
  for (int i = 0; i < howMany; ++i) {
    files[folder + "/f" + std::to_string(i) + ".dat"] =
        salt + std::to_string(i) + std::string(1000 + i * 37, 'a' + i % 26);
  }
  return files;
}

class Install : public testing::Test {
 protected:
  // `adjust` changes the App's setup before it is built.
  explicit Install(const std::function<void(AppSetup&)>& adjust = {}) : app_(dist_.baseUrl(), adjust) {
    client_ = {{"bin/otclient", "client build 1"}, {"init.lua", "print(1)"}, {"modules/m.lua", "return {}"}};
    assets_ = numberedFiles("data", 12, "v1-");
    dist_.publish(client_, assets_);
  }

  // Update (or Repair) and wait for the background run to end.
  Result<void> runToEnd(bool repair = false) {
    if (!repair) {
      if (auto refreshed = app_->installer().refreshManifests(); !refreshed) return refreshed;
    }
    if (auto started = repair ? app_->installer().repair() : app_->installer().update(); !started) return started;
    if (!eventually([&] { return !app_->installer().updateInProgress(); }, kRunDeadline))
      return fail(Error("the run never ended"));
    if (app_->installer().updateFailed()) return fail(Error(app_->lastError().text()));
    return {};
  }
  // Serves the packages whose path starts with `prefix` slowly, in small chunks.
  void slowDown(size_t chunkSize, std::chrono::milliseconds pause, const std::string& prefix = "") {
    for (const ManifestEntry& entry : dist_.entries()) {
      if (!entry.localFile.starts_with(prefix)) continue;
      Answer answer(200, lzmaOf(everything().at(entry.localFile)));
      answer.withoutContentLength = true;
      answer.chunkSize = chunkSize;
      answer.pause = pause;
      dist_.server.set("/dist/" + entry.url, answer);
    }
  }
  // The client manifest lists an assets entry as well, with its own hashes
  // or with another file's.
  void listInClientToo(const std::string& path, const std::string& hashesOf = "") {
    Json client = Json::parse(readFile(dist_.site() / test::kClientManifest));
    const Json assets = Json::parse(readFile(dist_.site() / test::kAssetsManifest));
    for (const Json& entry : assets["files"]) {
      if (entry["localfile"] != path) continue;
      Json copy = entry;
      if (!hashesOf.empty()) {
        for (const Json& other : client["files"]) {
          if (other["localfile"] != hashesOf) continue;
          copy["unpackedhash"] = other["unpackedhash"];
          copy["packedhash"] = other["packedhash"];
        }
      }
      client["files"].push_back(copy);
    }
    dist_.server.set("/dist/" + test::kClientManifest, client.dump());
  }
  // A file's package, as the published manifests name it below the base URL.
  std::string packageUrl(const std::string& localFile) const {
    for (const ManifestEntry& entry : dist_.entries()) {
      if (entry.localFile == localFile) return entry.url;
    }
    return "";
  }
  size_t packageRequestsSince(size_t first) const {
    const auto requests = dist_.server.requests();
    return static_cast<size_t>(std::count_if(requests.begin() + static_cast<long>(first), requests.end(),
                                             [](const std::string& r) { return r.starts_with("/dist/packages/"); }));
  }
  std::filesystem::path folder() const { return app_.appDirectory(); }
  // A path in the installation as messages show it: with the system's separators.
  std::string shown(const char* relative) const { return pathText((folder() / relative).make_preferred()); }
  bool marker() const { return std::filesystem::exists(folder() / ".launcher-update/repair-required"); }
  FileContents everything() const {
    FileContents all = assets_;
    all.insert(client_.begin(), client_.end());
    return all;
  }

  FileContents client_;
  FileContents assets_;
  Distribution dist_;
  TestApp app_;
};

}  // namespace launcher::test
