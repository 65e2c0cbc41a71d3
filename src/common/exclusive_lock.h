#pragma once
// The library's locks: a ProcessLock object, and the one scope object that
// holds one, ExclusiveLock. A ProcessLock is a slim reader/writer lock on
// Windows (a std::mutex in the portable builds) and is constant-initialised,
// so a global one is ready before the host's first call into the library.
#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

// One lock, taken exclusively. Not reentrant: the thread that holds it must
// not take it again. Not copied or moved.
class ProcessLock {
 public:
  constexpr ProcessLock() = default;
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

  // Waits for the lock and holds it.
  void Acquire() {
#if defined(_WIN32)
    AcquireSRWLockExclusive(&lock_);
#else
    lock_.lock();
#endif
  }
  // Lets go of the lock, which this thread holds.
  void Release() {
#if defined(_WIN32)
    ReleaseSRWLockExclusive(&lock_);
#else
    lock_.unlock();
#endif
  }

 private:
#if defined(_WIN32)
  SRWLOCK lock_ = SRWLOCK_INIT;
#else
  std::mutex lock_;
#endif
};

// Holds `lock` from its construction to the end of its scope, on every path
// out of it. `lock` must outlive this object.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(ProcessLock* lock) : lock_(lock) { lock_->Acquire(); }
  ~ExclusiveLock() {
    if (held_) lock_->Release();
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

  // Lets go of the lock for a slow call in the middle of the scope, and
  // takes it again; the scope ends with it released only when Unlock was
  // the last of the two.
  void Unlock() {
    lock_->Release();
    held_ = false;
  }
  void Lock() {
    lock_->Acquire();
    held_ = true;
  }

 private:
  ProcessLock* lock_;
  bool held_ = true;
};
