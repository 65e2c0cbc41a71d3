#pragma once
// The one lock over the archive slots and the read redirection state.
#include "common/exclusive_lock.h"

// Proof that the archive lock is held: only an ArchiveLock hands one out, so
// a call that asks for it (the swap of an archive slot) cannot be written
// without taking the lock.
class ArchiveLockToken {
 public:
  ArchiveLockToken(const ArchiveLockToken&) = delete;
  ArchiveLockToken& operator=(const ArchiveLockToken&) = delete;

 private:
  ArchiveLockToken() = default;
  friend class ArchiveLock;
};

// The process's archive lock itself.
ProcessLock& TheArchiveLock();

// Holds the process's archive lock for its scope (the library's one scope
// lock, with a token). Exclusive and not re-entrant: a thread never takes it
// twice.
class ArchiveLock {
 public:
  ArchiveLock() : held_(&TheArchiveLock()) {}
  ArchiveLock(const ArchiveLock&) = delete;
  ArchiveLock& operator=(const ArchiveLock&) = delete;

  // Valid for the life of this object, which holds the lock throughout.
  const ArchiveLockToken& Token() const { return token_; }

 private:
  ExclusiveLock held_;
  ArchiveLockToken token_;
};

// The lock without a scope object and without a token, for the steps of the
// read redirection, which take it for their length and let go of it around
// a patch-file open; they swap no archive.
void ReleaseArchiveLock();
void AcquireArchiveLock();
