#pragma once

// A function run when the scope ends, whichever way it ends.

#include <utility>

namespace launcher {

// Runs the action when the scope ends, on every way out, unless released.
template <class Action>
class ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ~ScopeExit() {
    if (active_) action_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  void release() { active_ = false; }

 private:
  Action action_;
  bool active_ = true;
};

}  // namespace launcher
