// What every push target shares: the headers an object is served with, and reading an s3:// address.

#include "tools/publish/push_target.h"

#include <cstdlib>

#include "base/text_format.h"

namespace launcher::publish {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string trimmedSlashes(std::string text) {
  while (!text.empty() && text.front() == '/') text.erase(text.begin());
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

ObjectHeaders objectHeadersFor(const std::string& name) {
  const bool contentNamed =
      name.starts_with("packages/") || name.starts_with("patches/") || name.starts_with("manifests/");
  const std::string cacheControl = contentNamed ? "public, max-age=31536000, immutable" : "no-cache";
  if (name.ends_with(".gz")) return {cacheControl, "application/gzip"};
  if (name.ends_with(".json")) return {cacheControl, "application/json"};
  return {cacheControl, "application/octet-stream"};
}

Result<std::optional<S3Location>> s3LocationOf(const std::string& target, std::string endpoint, std::string region,
                                               std::string acl) {
  constexpr std::string_view kScheme = "s3://";
  if (!target.starts_with(kScheme)) return std::optional<S3Location>();
  S3Location location;
  const std::string rest = target.substr(kScheme.size());
  const size_t slash = rest.find('/');
  location.bucket = rest.substr(0, slash);
  location.prefix = slash == std::string::npos ? "" : trimmedSlashes(rest.substr(slash + 1));
  if (location.bucket.empty()) return fail(errorf("%s names no bucket (s3://BUCKET/PREFIX)", target));
  if (endpoint.empty()) {
    if (region.empty()) return fail(Error("an s3:// target needs --endpoint URL or --region"));
    endpoint = "https://s3." + region + ".amazonaws.com";
  }
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  location.endpoint = std::move(endpoint);
  // An endpoint may be given without a region, but the request signature is made for a region, so
  // one is filled in.
  location.region = region.empty() ? "us-east-1" : std::move(region);
  location.accessKey = environment("AWS_ACCESS_KEY_ID");
  location.secretKey = environment("AWS_SECRET_ACCESS_KEY");
  location.sessionToken = environment("AWS_SESSION_TOKEN");
  if (location.accessKey.empty() || location.secretKey.empty()) {
    return fail(Error("an s3:// target needs AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY in the environment"));
  }
  location.acl = std::move(acl);
  return std::optional<S3Location>(std::move(location));
}

}  // namespace launcher::publish
