#include "core/sync.h"

namespace launcher {

void OneShotSignal::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool OneShotSignal::isSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool OneShotSignal::waitUntil(std::chrono::steady_clock::time_point until, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, stop, until, [this] { return set_; });
}

bool sleepFor(std::chrono::steady_clock::duration duration, std::stop_token stop) {
  OneShotSignal never;
  never.waitFor(duration, stop);
  return !stop.stop_requested();
}

TaskGroup::~TaskGroup() { stopAndJoin(); }

void TaskGroup::spawn(std::function<void(std::stop_token)> task) {
  std::lock_guard lock(mutex_);
  tasks_.remove_if([](const Task& t) { return t.finished->load(); });  // their threads are joined here
  auto finished = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{finished, std::jthread([task = std::move(task), finished](std::stop_token stop) {
                          task(stop);
                          finished->store(true);
                        })});
}

void TaskGroup::stopAndJoin() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (Task& task : tasks) task.thread.request_stop();
  tasks.clear();  // joins
}

}  // namespace launcher
