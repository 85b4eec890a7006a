// Threads' shared tools: the one-shot signal, stop-aware sleep, the task group and the worker pool.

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
  while (!set_) {
    const auto now = std::chrono::steady_clock::now();
    if (stop.stop_requested() || now >= until) return false;
    // A stop request does not notify changed_, so the wait is sliced: 120 ms takes slices of about
    // 50, 50 and 20.
    changed_.wait_until(lock, std::min(until, now + kStopCheckInterval));
  }
  return true;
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
  // All are asked before any is joined, so they wind down together.
  for (Task& task : tasks) task.thread.request_stop();
  tasks.clear();  // joins
}

WorkerPool::WorkerPool(size_t threads) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(stop_.get_token()); });
}

WorkerPool::~WorkerPool() { stopAndJoin(); }

bool WorkerPool::post(std::function<void(std::stop_token)> task) {
  {
    std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::stopAndJoin() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that no worker can miss it between testing the condition and going to
    // sleep.
    stop_.request_stop();
    queue_.clear();
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

void WorkerPool::serve(std::stop_token stop) {
  while (true) {
    std::function<void(std::stop_token)> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this, &stop] { return !queue_.empty() || stop.stop_requested(); });
      if (stop.stop_requested()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, so other workers can take tasks meanwhile.
    task(stop);
  }
}

}  // namespace launcher
