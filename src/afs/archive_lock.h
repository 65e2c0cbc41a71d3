#pragma once
// The one lock over the archive slots and the read redirection state.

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

// Holds the process's archive lock for its scope. Exclusive and not
// re-entrant: a thread never takes it twice.
class ArchiveLock {
 public:
  ArchiveLock();
  ~ArchiveLock();
  ArchiveLock(const ArchiveLock&) = delete;
  ArchiveLock& operator=(const ArchiveLock&) = delete;

  // Valid while the lock is held (not between Unlock and Lock).
  const ArchiveLockToken& Token() const { return token_; }
  // Lets go of the lock for a slow call and takes it again; the scope must
  // hold it again when it ends.
  void Unlock();
  void Lock();

 private:
  ArchiveLockToken token_;
};

// The lock without a scope object and without a token, for the steps of the
// read redirection, which take it for their length and let go of it around
// a patch-file open; they swap no archive.
void ReleaseArchiveLock();
void AcquireArchiveLock();
