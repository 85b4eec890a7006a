// WinHTTP's connections are kept for the launcher's whole run: a check's
// many requests to one server come over the connection the first one opened.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "support/fetch.h"
#include "support/test_server.h"

namespace launcher {
namespace {

TEST(WindowsHttpGet, RequestsOneAfterAnotherShareOneConnection) {
  std::mutex mutex;
  std::set<int> clientPorts;
  test::TestServer server([&](httplib::Server& s) {
    s.Get("/file", [&](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      clientPorts.insert(request.remote_port);
      response.set_content("conteudo", "text/plain");
    });
  });
  for (int i = 0; i < 5; ++i) {
    const test::Fetched fetched = test::fetch(server.url("/file"));
    ASSERT_TRUE(fetched.head.has_value()) << fetched.head.error().logText();
    EXPECT_EQ(fetched.body, "conteudo");
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(clientPorts.size(), 1u) << "each request opened a connection of its own";
}

}  // namespace
}  // namespace launcher
