#include "support/private_display.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace launcher::test {

const PrivateDisplay& PrivateDisplay::get() {
  static const PrivateDisplay display;
  return display;
}

PrivateDisplay::PrivateDisplay() {
  if (const char* current = std::getenv("DISPLAY")) previous_ = current;
  // -displayfd: the server picks a free number and writes it once it accepts connections.
  server_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
      "Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
  const auto number = server_->readLine(20000);
  if (!number || number->empty()) return;
  // Ready once a client gets through, not only once the number is taken.
  const std::string name = ":" + *number;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (runProcess({"xdpyinfo", "-display", name}).exitStatus == 0) {
      name_ = name;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
