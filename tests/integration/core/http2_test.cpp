// HTTP/2 against a real server (nghttpd), through the Linux transport.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/http.h"
#include "support/fetch.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace launcher {
namespace {

using test::fetch;
using test::Fetched;

// A port nobody listens on now, for a server that can't be told to pick one.
int freePort() {
  const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(handle, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(handle);
  return ntohs(address.sin_port);
}

// HTTP/2 (what HTTPS servers speak now) sends no reason phrase: the status
// line still reads like "404 Not Found". A real HTTP/2 server on 127.0.0.1.
TEST(HttpGet, AnHttp2ServersStatusLineHasTheStandardPhrase) {
  test::TempDir dir;
  const std::string key = (dir.path() / "key.pem").string();
  const std::string certificate = (dir.path() / "cert.pem").string();
  ASSERT_EQ(
      test::runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
                        "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"})
          .exitStatus,
      0);
  std::filesystem::create_directories(dir.path() / "htdocs");
  test::writeFile(dir.path() / "htdocs/present.txt", "hello over h2");
  const std::string port = std::to_string(freePort());
  test::BackgroundProcess server({"nghttpd", "--htdocs=" + (dir.path() / "htdocs").string(), port, key, certificate});
  HttpOptions options;
  options.caFile = certificate;
  const std::string base = "https://127.0.0.1:" + port + "/";
  Fetched present;
  for (int attempt = 0; attempt < 100; ++attempt) {  // until the server listens
    present = fetch(base + "present.txt", options);
    if (present.head) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(present.head.has_value()) << present.head.error().text();
  EXPECT_EQ(present.head->statusLine, "200 OK");
  EXPECT_EQ(present.body, "hello over h2");

  const Fetched missing = fetch(base + "missing.txt", options);
  ASSERT_TRUE(missing.head.has_value()) << missing.head.error().text();
  EXPECT_EQ(missing.head->status, 404);
  EXPECT_EQ(missing.head->statusLine, "404 Not Found");
  EXPECT_EQ(missing.body, "");
}

}  // namespace
}  // namespace launcher
