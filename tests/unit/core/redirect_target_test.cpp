/*
 * Checks how a redirect's Location becomes the next URL, or is refused, given the URL that sent
 * it. The tests run tables of such pairs through redirectTarget, whose result holds either the URL
 * or an error with a text for the user, a text for the log and a failure kind. The tests share no
 * state, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include "core/http_transfer.h"

namespace launcher {
namespace {

// Where a redirect leads, as the transports that follow redirects themselves resolve it.
TEST(RedirectTarget, ResolvesEveryFormOfLocation) {
  // The file name and the query are there to be dropped: "other.json" replaces "client.json?x=1"
  // and keeps "/dist/a/", while "/real/client.json" keeps only the scheme, host and port.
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
    // An empty expectation means refused; the case ends here because a refused result holds no URL
    // to compare.
    if (expected.empty()) {
      EXPECT_FALSE(target.has_value()) << location;
      continue;
    }
    ASSERT_TRUE(target.has_value()) << location << ": " << target.error().text();
    EXPECT_EQ(*target, expected) << location;
  }
  // A base without a path still gets the "/" between host and name.
  EXPECT_EQ(*redirectTarget("http://host", "x"), "http://host/x");
}

TEST(RedirectTarget, RefusesEveryOtherScheme) {
  for (const std::string location : {"file:///etc/passwd", "ftp://host/x", "javascript:alert(1)", "FILE:/x"}) {
    const auto target = redirectTarget("https://host/dist/", location);
    ASSERT_FALSE(target.has_value()) << location;
    EXPECT_EQ(target.error().text(), "o servidor redirecionou para um endereco que nao e http nem https");
  }
}

// A secure transfer never goes on in the clear; the other way round, and
// within one scheme, a redirect is followed.
TEST(RedirectTarget, RefusesGoingFromHttpsToHttp) {
  const struct {
    std::string from, location;
    bool followed;
  } cases[] = {
      {"https://host/dist/client.json", "http://host/dist/client.json", false},
      {"HTTPS://host/dist/client.json", "HTTP://mirror/client.json", false},
      {"https://host/dist/client.json", "https://mirror/client.json", true},
      {"https://host/dist/client.json", "//mirror/client.json", true},  // keeps https
      {"https://host/dist/client.json", "/other/client.json", true},
      {"http://host/dist/client.json", "https://host/dist/client.json", true},
      {"http://host/dist/client.json", "http://mirror/client.json", true},
  };
  for (const auto& [from, location, followed] : cases) {
    const auto target = redirectTarget(from, location);
    EXPECT_EQ(target.has_value(), followed) << from << " -> " << location;
    // A followed redirect carries no error to look at.
    if (target) continue;
    EXPECT_EQ(target.error().text(),
              "o servidor redirecionou de uma conexao segura (https) para uma sem protecao (http)");
    EXPECT_EQ(httpFailureOf(target.error()), platform::HttpFailure::kDowngrade);
    // The user's text is fixed, so the log is where the refused address can be found.
    EXPECT_NE(target.error().logText().find(location), std::string::npos) << target.error().logText();
  }
}

}  // namespace
}  // namespace launcher
