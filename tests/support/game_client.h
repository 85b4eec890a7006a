#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "support/scripted_server.h"
#include "support/test_app.h"

namespace launcher::test {

// An App in a temporary home with the fake game client installed as the
// manifest's executable ("bin/otclient" beside init.lua, data and modules),
// the manifests served by a local server and already refreshed, short
// launch timings, and the fake client's behaviour set through the
// environment it inherits.
class GameClientFixture {
 public:
  explicit GameClientFixture(std::initializer_list<std::pair<std::string, std::string>> clientEnvironment = {});
  ~GameClientFixture();

  App& app() { return app_.app(); }
  ClientLauncher& launcher() { return app_->clientLauncher(); }
  TestApp& testApp() { return app_; }
  std::filesystem::path folder() const { return app_.appDirectory(); }
  std::string log() const { return app_.log(); }

  // Polls LaunchStatus until its state is `state`, for up to `timeout`.
  bool waitForState(LaunchState state, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  static LaunchTimings shortTimings();

 private:
  ScriptedServer server_;
  TestApp app_;
  std::vector<std::string> variables_;
};

// Whether a window display is there (the test command runs the tests under Xvfb).
bool haveDisplay();

}  // namespace launcher::test
