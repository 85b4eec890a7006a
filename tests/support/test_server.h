#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

namespace launcher::test {

// A real HTTP server on 127.0.0.1 with a port of the system's choosing,
// serving the routes the test sets up, until the object goes.
class TestServer {
 public:
  explicit TestServer(const std::function<void(httplib::Server&)>& routes);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const;
  // The target (path and query, as sent) of every request answered so far, in order.
  std::vector<std::string> requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace launcher::test
