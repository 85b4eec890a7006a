#include "support/window_manager.h"

#include <chrono>
#include <regex>
#include <thread>

#include "support/private_display.h"

namespace launcher::test {

WindowManager::WindowManager() {
  if (!PrivateDisplay::get().ready()) return;
  for (int attempt = 0; attempt < 250 && !ready_; ++attempt) {
    // A busy X server may turn a connection away for a moment; openbox then
    // ends at once ("Failed to open the display") and is started again.
    if (!manager_ || manager_->waitFor(std::chrono::milliseconds(0))) {
      manager_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{"openbox", "--sm-disable"});
    }
    const auto root = runProcess({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST"});
    // The client list comes once the manager has taken over the windows already there.
    ready_ = root.out.find("_NET_CLIENT_LIST(WINDOW)") != std::string::npos;
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool WindowManager::running() { return manager_ && !manager_->waitFor(std::chrono::milliseconds(0)); }

std::string windowState(const std::string& window) {
  const auto state = runProcess({"xprop", "-id", window, "WM_STATE"});
  std::smatch match;
  return std::regex_search(state.out, match, std::regex(R"(window state: (\w+))")) ? match[1].str() : "";
}

}  // namespace launcher::test
