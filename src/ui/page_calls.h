#pragma once

// What both window hosts do with the page's calls: runtime calls answered
// at once, app calls on a small pool of call threads (the page polls several
// getters at once during an update; one slow call, a check or a stop, never
// holds the others back), their answers carried back to the window's thread
// by the host's one primitive, and dropped once the window has closed. No
// call thread ever touches the view.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync.h"
#include "ui/bridge.h"
#include "ui/packed_files.h"

namespace launcher::ui {

class PageCalls {
 public:
  using Task = std::function<void()>;
  // Runs a task on the window's thread, from any thread: what a host owes.
  using PostToWindow = std::function<void(Task)>;
  // Hands one answer to the page; runs on the window's thread.
  using Settle = std::function<void(const std::string& answer)>;

  PageCalls(const MethodRegistry& app, const MethodRegistry& runtime, PostToWindow postToWindow)
      : bridge_(app, runtime), postToWindow_(std::move(postToWindow)) {}
  PageCalls(const PageCalls&) = delete;
  PageCalls& operator=(const PageCalls&) = delete;
  ~PageCalls() { stop(); }

  const Bridge& bridge() const { return bridge_; }

  // On the window's thread: answers one call by its text, through `settle`,
  // at once or later, never after close().
  void route(std::string_view callText, Settle settle);

  // On the window's thread: what the engine is answered for a site path
  // (pageResponse). An HTML document also carries the answers to the App
  // methods `ahead` names now (WindowOptions::answerAhead), its text kept
  // in `document`.
  PageResponse serve(const PackedSite* site, std::string_view path,
                     const std::function<std::vector<std::string>()>& ahead, std::string& document) const;

  // Runs tasks on the window's thread while the window is open: a copy
  // that may outlive this object (a quit asked from another thread).
  PostToWindow poster() const;

  bool open() const { return *open_; }
  // On the window's thread: no answer is handed over from now on.
  void close() { *open_ = false; }
  // Closes, then waits for the calls still running.
  void stop() {
    close();
    calls_.stopAndJoin();
  }

 private:
  Bridge bridge_;
  PostToWindow postToWindow_;
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
  static constexpr size_t kCallThreads = 4;
  WorkerPool calls_{kCallThreads};  // last: joined first, while everything the calls use still exists
};

}  // namespace launcher::ui
