#pragma once

// The distribution server's base URL, and the one rule that makes a name
// below it a request URL (the manifests, the release statement, packages,
// patches and the launcher build alike).

#include <string>
#include <string_view>

namespace launcher {

class ServerAddress {
 public:
  // `baseUrl` as configured: it ends in "/" by the README's rule, and one
  // that does not is used as it stands, a name then running on into its last
  // segment (nothing is added or dropped).
  explicit ServerAddress(std::string baseUrl) : base_(std::move(baseUrl)) {}

  const std::string& base() const { return base_; }

  // A name the launcher knows ("client.linux.json", "manifests/<sha256>.json",
  // "ZentarvikLauncher") appended with no separator; every "#" of the whole
  // URL, the base's included, sent as "%23" rather than cutting it at a fragment.
  std::string documentUrl(std::string_view name) const;

  // A manifest entry's or patch's `url`: the same, once every byte a URL
  // path can't hold is percent-encoded (a static server decodes it back).
  std::string fileUrl(std::string_view url) const;

 private:
  std::string base_;
};

}  // namespace launcher
