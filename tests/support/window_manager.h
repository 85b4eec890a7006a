#pragma once

#include <memory>

#include "support/run_process.h"

namespace launcher::test {

// A real window manager (openbox, as a desktop runs it) on the test
// process's own X server, from construction until it goes. Ready once the
// manager has announced itself on the root window.
class WindowManager {
 public:
  WindowManager();
  bool ready() const { return ready_; }
  bool running();

 private:
  std::unique_ptr<BackgroundProcess> manager_;
  bool ready_ = false;
};

// The state the window manager keeps for a client window: "Normal", "Iconic" or "" when none.
std::string windowState(const std::string& window);

}  // namespace launcher::test
