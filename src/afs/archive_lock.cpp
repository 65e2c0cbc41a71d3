#include "afs/archive_lock.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

namespace {

#if defined(_WIN32)
// A slim lock: no handle, nothing to set up before attach, and cheap when
// nobody waits, which is nearly always on the read path.
SRWLOCK archiveLock = SRWLOCK_INIT;
void Acquire() { AcquireSRWLockExclusive(&archiveLock); }
void Release() { ReleaseSRWLockExclusive(&archiveLock); }
#else
std::mutex archiveLock;
void Acquire() { archiveLock.lock(); }
void Release() { archiveLock.unlock(); }
#endif

}  // namespace

ArchiveLock::ArchiveLock() { Acquire(); }
ArchiveLock::~ArchiveLock() { Release(); }
void ArchiveLock::Unlock() { Release(); }
void ArchiveLock::Lock() { Acquire(); }
void ReleaseArchiveLock() { Release(); }
void AcquireArchiveLock() { Acquire(); }
