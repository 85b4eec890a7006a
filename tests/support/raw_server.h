#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace launcher::test {

// What a RawServer sends again and again while it holds a connection.
struct Repeat {
  std::string bytes;
  std::chrono::milliseconds every{0};  // 0: as fast as the line takes them
};

// A server on 127.0.0.1 that answers each connection, one at a time, with
// exactly the given bytes, whatever was asked, then holds it open for
// `hold`, sending `repeat` meanwhile: for answers no HTTP server library would send.
class RawServer {
 public:
  explicit RawServer(std::string reply, std::chrono::milliseconds hold = std::chrono::milliseconds(0),
                     Repeat repeat = {});
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve(std::stop_token stop);

  std::string reply_;
  std::chrono::milliseconds hold_;
  Repeat repeat_;
  long long listener_ = -1;  // the system's socket handle
  int port_ = 0;
  std::jthread thread_;
};

}  // namespace launcher::test
