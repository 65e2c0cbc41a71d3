#include "afs/archive_lock.h"

ProcessLock& TheArchiveLock() {
  // Constant-initialised: ready before the host's first call.
  static ProcessLock lock;
  return lock;
}

void ReleaseArchiveLock() { TheArchiveLock().Release(); }
void AcquireArchiveLock() { TheArchiveLock().Acquire(); }
