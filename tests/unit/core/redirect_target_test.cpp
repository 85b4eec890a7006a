/*
 * Checks how a Location header is resolved against the address that sent it, and that a target
 * which is neither http nor https gives an error instead of an address.
 */
#include <gtest/gtest.h>

#include "core/http_transfer.h"

namespace launcher {
namespace {

// Where a redirect leads, as the transports that follow redirects themselves resolve it.
TEST(RedirectTarget, ResolvesEveryFormOfLocation) {
  // Port, folder, file name and query are all present, so each case shows what survives:
  // "/real/client.json" keeps host and port, "other.json" also keeps /dist/a/ but drops
  // client.json and ?x=1.
  const std::string from = "http://127.0.0.1:8080/dist/a/client.json?x=1";
  const std::pair<std::string, std::string> cases[] = {
      {"https://mirror.example/b/c.json", "https://mirror.example/b/c.json"},
      {"HTTP://Mirror/c", "HTTP://Mirror/c"},
      {"//cdn.example/c.json", "http://cdn.example/c.json"},
      {"/real/client.json", "http://127.0.0.1:8080/real/client.json"},
      {"other.json", "http://127.0.0.1:8080/dist/a/other.json"},
      {"  spaced.json ", "http://127.0.0.1:8080/dist/a/spaced.json"},
      {"b:c.json", ""},  // a scheme of its own, and not http
  };
  for (const auto& [location, expected] : cases) {
    const auto target = redirectTarget(from, location);
    // An empty expectation stands for a refusal.
    if (expected.empty()) {
      EXPECT_FALSE(target.has_value()) << location;
      continue;
    }
    ASSERT_TRUE(target.has_value()) << location << ": " << target.error().text();
    EXPECT_EQ(*target, expected) << location;
  }
  // A base without a path still needs the slash between host and name.
  EXPECT_EQ(*redirectTarget("http://host", "x"), "http://host/x");
}

TEST(RedirectTarget, RefusesEveryOtherScheme) {
  for (const std::string location : {"file:///etc/passwd", "ftp://host/x", "javascript:alert(1)", "FILE:/x"}) {
    const auto target = redirectTarget("https://host/dist/", location);
    ASSERT_FALSE(target.has_value()) << location;
    EXPECT_EQ(target.error().text(), "o servidor redirecionou para um endereco que nao e http nem https");
  }
}

}  // namespace
}  // namespace launcher
