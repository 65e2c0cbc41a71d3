#pragma once
// The one scope object for a lock of the library: it holds a slim
// reader/writer lock exclusively from its construction to the end of its
// scope, on every path out of it. Locks are plain SRWLOCK globals with
// SRWLOCK_INIT, so they need no constructor before the host's first call.
#include <windows.h>

class ExclusiveLock {
 public:
  // Waits for `lock` and holds it; `lock` must outlive this object. Not
  // reentrant: the thread that holds a lock must not take it again.
  explicit ExclusiveLock(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK* lock_;
};
