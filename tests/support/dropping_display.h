#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace launcher::test {

// A display name in front of a real X server that drops its first
// connection before the server says a word, as an X server without a
// desktop does to a client that connects while it resets (its last client
// just left); every later connection is passed through to the real server.
class DroppingDisplay {
 public:
  // `server`: the real display, ":N".
  explicit DroppingDisplay(const std::string& server);
  ~DroppingDisplay();
  DroppingDisplay(const DroppingDisplay&) = delete;
  DroppingDisplay& operator=(const DroppingDisplay&) = delete;

  bool ready() const { return listener_ >= 0; }
  const std::string& name() const { return name_; }
  int dropped() const { return dropped_; }

 private:
  void acceptAll();
  void passThrough(int client);

  std::string serverSocket_;
  std::string socketPath_;
  std::string name_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::atomic<int> dropped_ = 0;
  std::vector<std::jthread> pumps_;
  std::jthread acceptor_;
};

}  // namespace launcher::test
