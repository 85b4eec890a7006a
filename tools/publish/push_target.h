#pragma once

// Where launcher-publish push writes a release: a folder, or an object store.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace launcher::publish {

// The headers every object of a release is served with, by its name: what
// is named by its content may be kept for a year, everything else is asked
// again each time (the same rules as the operators' nginx site).
struct ObjectHeaders {
  std::string cacheControl;
  std::string contentType;
};
ObjectHeaders objectHeadersFor(const std::string& name);

// Names are a release's own, "/" separated, below the target's root; each
// write replaces an object whole, so that a reader sees the old bytes or
// the new ones.
class PushTarget {
 public:
  virtual ~PushTarget() = default;

  // The object's bytes; nothing when there is none.
  virtual Result<std::optional<std::string>> read(const std::string& name) = 0;
  // The object's size; nothing when there is none.
  virtual Result<std::optional<uint64_t>> sizeOf(const std::string& name) = 0;
  // The file's bytes put whole under the name, with its headers.
  virtual Result<void> put(const std::string& name, const std::filesystem::path& from) = 0;
  // Every object below the folder (`folder` without its "/"), by name, with its size.
  virtual Result<std::map<std::string, uint64_t>> list(const std::string& folder) = 0;
  virtual Result<void> remove(const std::string& name) = 0;
};

// A folder, local or mounted.
std::unique_ptr<PushTarget> folderTarget(std::filesystem::path root);

// Where an S3 store is reached and how a push signs in to it.
struct S3Location {
  std::string bucket;
  std::string prefix;    // "" or a folder below the bucket, without "/" at either end
  std::string endpoint;  // "https://s3.eu-west-1.amazonaws.com", or an S3-compatible store's
  std::string region;
  std::string accessKey;
  std::string secretKey;
  std::string sessionToken;  // "" without one
  std::string acl;           // a canned ACL for each object ("public-read"), "" for none
};

// Reads "s3://BUCKET/PREFIX", and the credentials from AWS_ACCESS_KEY_ID,
// AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN; nothing when `target` is no
// s3:// address. Fails naming what is missing.
Result<std::optional<S3Location>> s3LocationOf(const std::string& target, std::string endpoint, std::string region,
                                               std::string acl);

// An S3 bucket (or a folder in one), through libcurl's AWS SigV4 signing.
Result<std::unique_ptr<PushTarget>> s3Target(S3Location location);

}  // namespace launcher::publish
