#pragma once

// Locks, signals, stop-aware waits and owned threads, with clang's thread-safety annotations.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

// Lock annotations checked by clang's -Wthread-safety; empty elsewhere.
#if defined(__clang__)
#define LAUNCHER_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LAUNCHER_THREAD_ANNOTATION(x)
#endif

#define LAUNCHER_CAPABILITY(x) LAUNCHER_THREAD_ANNOTATION(capability(x))
#define LAUNCHER_SCOPED_CAPABILITY LAUNCHER_THREAD_ANNOTATION(scoped_lockable)
#define LAUNCHER_GUARDED_BY(x) LAUNCHER_THREAD_ANNOTATION(guarded_by(x))
#define LAUNCHER_ACQUIRE(...) LAUNCHER_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define LAUNCHER_RELEASE(...) LAUNCHER_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define LAUNCHER_REQUIRES(...) LAUNCHER_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LAUNCHER_EXCLUDES(...) LAUNCHER_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace launcher {

// std::mutex with the annotations the analysis needs.
class LAUNCHER_CAPABILITY("mutex") Mutex {
 public:
  void lock() LAUNCHER_ACQUIRE() { mutex_.lock(); }
  void unlock() LAUNCHER_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds the mutex for the lifetime of the object.
class LAUNCHER_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) LAUNCHER_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() LAUNCHER_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// How often a wait that a stop request may end looks at its stop token.
// Waits never register a std::stop_callback: the C++ library of the Windows
// build (MinGW-w64's, over winpthreads) can lose the wake-up that lets a
// callback's destructor return while the callback runs on the stopping
// thread, which hung a close for good.
inline constexpr std::chrono::milliseconds kStopCheckInterval{50};

// A signal that is set once and then stays set; wakes every waiter, present and later.
class OneShotSignal {
 public:
  void set();
  bool isSet() const;
  // True when the signal is set by then; false at the time or on a stop request.
  bool waitUntil(std::chrono::steady_clock::time_point until, std::stop_token stop = {});
  bool waitFor(std::chrono::steady_clock::duration duration, std::stop_token stop = {}) {
    return waitUntil(std::chrono::steady_clock::now() + duration, stop);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// Sleeps for the duration unless a stop is requested first; true when the whole time passed.
bool sleepFor(std::chrono::steady_clock::duration duration, std::stop_token stop);

// A hand-off without a buffer: the giver waits until a taker has the item.
// Both sides also end when `cancelled` (their own test) holds: whoever
// changes what it tests may call wake() to be seen at once; a stop request
// is seen within kStopCheckInterval without one.
template <class T>
class HandOff {
 public:
  enum class Offer { kTaken, kCancelled };

  Offer give(T item, const std::function<bool()>& cancelled) {
    std::unique_lock lock(mutex_);
    slot_ = std::move(item);
    ++offered_;
    changed_.notify_all();
    const uint64_t mine = offered_;
    waitFor(lock, [&] { return taken_ >= mine || cancelled(); });
    if (taken_ >= mine) return Offer::kTaken;
    slot_.reset();  // withdrawn: nobody took it
    return Offer::kCancelled;
  }

  // The next item, or nothing once closed or cancelled.
  std::optional<T> take(const std::function<bool()>& cancelled) {
    std::unique_lock lock(mutex_);
    waitFor(lock, [&] { return slot_.has_value() || closed_ || cancelled(); });
    if (!slot_ || cancelled()) return std::nullopt;
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    ++taken_;
    changed_.notify_all();
    return item;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  void wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

 private:
  template <class Ready>
  void waitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) changed_.wait_for(lock, kStopCheckInterval);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> slot_;
  uint64_t offered_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

// Threads owned by one object: each task gets a stop token; the group asks
// every task to stop and joins them all when it goes, so no task outlives
// what it uses. Finished threads are joined as new ones start.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void spawn(std::function<void(std::stop_token)> task);
  // Asks every task to stop and waits for all of them.
  void stopAndJoin();

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };
  std::mutex mutex_;
  std::list<Task> tasks_;
};

// A fixed number of threads serving tasks in the order they were posted.
// Every task gets the pool's stop token; stopAndJoin() asks the running tasks
// to stop, drops those not yet started and waits for the threads.
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, and the task is dropped, once the pool is stopping.
  bool post(std::function<void(std::stop_token)> task);
  void stopAndJoin();

 private:
  void serve(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(std::stop_token)>> queue_;
  std::stop_source stop_;
  std::vector<std::jthread> threads_;  // last: joined first
};

}  // namespace launcher
