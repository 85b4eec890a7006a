#include "support/private_display.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace launcher::test {

const PrivateDisplay& PrivateDisplay::get() {
  static const PrivateDisplay display;
  return display;
}

PrivateDisplay::PrivateDisplay() {
  if (const char* current = std::getenv("DISPLAY")) previous_ = current;
  // The number comes from the process id, not from the first free one: a
  // test that starts as another ends would otherwise take the number that
  // test's server still holds on its way out, and programs that test left
  // running would find this one's server under their old display name.
  for (int attempt = 0; attempt < 20 && name_.empty(); ++attempt) {
    const int number = 100 + static_cast<int>((getpid() + 7919L * attempt) % 30000);
    const std::string name = ":" + std::to_string(number);
    // -noreset: no reset when the last client leaves, which would drop the
    // tools' connections made meanwhile.
    auto server = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"Xvfb", name, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
    // Ready once a client gets through while the server still runs: a
    // server that found the number taken ends at once.
    for (int wait = 0; wait < 100; ++wait) {
      if (server->waitFor(std::chrono::milliseconds(0))) break;
      if (runProcess({"xdpyinfo", "-display", name}).exitStatus == 0 &&
          !server->waitFor(std::chrono::milliseconds(50))) {
        name_ = name;
        server_ = std::move(server);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (name_.empty()) return;
  setenv("DISPLAY", name_.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
  if (previous_) {
    setenv("DISPLAY", previous_->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace launcher::test
