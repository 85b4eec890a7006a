#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/run_process.h"

namespace launcher::test {

// An X server of the test process's own (Xvfb on a display number of its own),
// made the DISPLAY of the process and every program it starts. Tests that
// click and look at windows use it, so windows and the pointer of tests
// running at the same time (ctest runs each test as a process) never meet.
// One per process, started on first use; the previous DISPLAY comes back
// when it goes.
class PrivateDisplay {
 public:
  static const PrivateDisplay& get();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool ready() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  PrivateDisplay();

  std::unique_ptr<BackgroundProcess> server_;
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace launcher::test
