/*
 * Sets up an App whose game folder and served manifests agree on a fake client, then exports the
 * variables that steer that client. The server is declared before the App, so its URL is ready
 * when the App is constructed. The variables are removed again on destruction.
 */
#include "support/game_client.h"

#include <stdlib.h>

#include <thread>

#include "support/wait.h"

namespace launcher::test {

GameClientFixture::GameClientFixture(std::initializer_list<std::pair<std::string, std::string>> clientEnvironment)
    : app_(server_.url("/"), [](AppSetup& setup) { setup.launchTimings = shortTimings(); }) {
  const auto folder = app_.appDirectory();
  std::filesystem::create_directories(folder / "bin");
  std::filesystem::copy_file(FAKE_CLIENT_PATH, folder / "bin/otclient");
  writeFile(folder / "init.lua", "-- game entry\n");
  std::filesystem::create_directories(folder / "data");
  std::filesystem::create_directories(folder / "modules");
  server_.set("/client.linux.json", R"({"revision":1,"version":"1.0","executable":"bin/otclient",)"
                                    R"("files":[{"localfile":"bin/otclient"}]})");
  server_.set("/assets.linux.json", R"({"version":1,"files":[{"localfile":"init.lua"}]})");
  if (!app_->installer().refreshManifests()) throw std::runtime_error("the fixture's manifests were refused");
  // Exported only after the refresh succeeded: a throwing constructor runs no destructor, so
  // nothing would unset them.
  for (const auto& [name, value] : clientEnvironment) {
    setenv(name.c_str(), value.c_str(), 1);
    variables_.push_back(name);
  }
}

GameClientFixture::~GameClientFixture() {
  for (const std::string& name : variables_) unsetenv(name.c_str());
}

// Keeps the stuck deadline (1500 ms) well above the survival time (400 ms), and fifteen window
// ticks long.
LaunchTimings GameClientFixture::shortTimings() {
  LaunchTimings timings;
  timings.survival = std::chrono::milliseconds(400);
  timings.retryPause = std::chrono::milliseconds(100);
  timings.windowTick = std::chrono::milliseconds(100);
  timings.stuckDeadline = std::chrono::milliseconds(1500);
  return timings;
}

bool GameClientFixture::waitForState(LaunchState state, std::chrono::milliseconds timeout) {
  // Asks for a new status on each poll; a copy taken once would never change.
  return eventually([&] { return app_->clientLauncher().status().state == state; }, timeout);
}

bool haveDisplay() {
  const char* display = getenv("DISPLAY");
  // An empty DISPLAY counts as no display, like an unset one.
  return display != nullptr && *display != '\0';
}

}  // namespace launcher::test
