#pragma once

#include <mutex>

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

}  // namespace launcher
