#pragma once
// Making host memory writable for a moment, stores that no other thread can
// see half done, and whether bytes can be read at all. Shared by the patch
// primitives, the import hook and the game check.
#include <cstddef>
#include <cstdint>
#include <vector>

// Makes the pages of [address, address + size) writable for the life of the
// object, and then gives each page back the protection it had. Pages that
// were executable stay executable meanwhile (PAGE_EXECUTE_READWRITE), so a
// host thread running code beside the written bytes does not fault; other
// pages become PAGE_READWRITE. Only the pages of the range change. When any
// page cannot be made writable, the pages already changed get their
// protection back and Writable() is false: the caller writes nothing.
class WritableSpan {
 public:
  WritableSpan(uintptr_t address, size_t size);
  ~WritableSpan();
  WritableSpan(const WritableSpan&) = delete;
  WritableSpan& operator=(const WritableSpan&) = delete;
  bool Writable() const { return writable_; }

 private:
  struct Run {
    uintptr_t address;
    size_t size;
    unsigned long kept;
  };
  void Restore();
  std::vector<Run> runs_;
  bool writable_ = false;
};

// The protection a page gets while it is written, from the one it has.
unsigned long WritingProtection(unsigned long kept);

// Stores 2 or 4 bytes at `address` with one locked instruction, so that no
// thread reads a mix of old and new bytes, aligned or not. Other sizes are
// plain stores.
void StoreIndivisibly(uintptr_t address, const void* bytes, size_t size);

// The four kinds of store that PublishCode makes, each a plain function.
// The system's are locked exchanges, plain copies, FlushProcessWriteBuffers
// and FlushInstructionCache; a test puts recording ones in their place
// (ScopedCodeStores) to see the order.
struct CodeStores {
  // Two bytes at `address` in one locked instruction.
  void (*exchangeTwo)(uintptr_t address, const uint8_t* bytes);
  // `size` bytes at `address`, plain stores.
  void (*copy)(uintptr_t address, const uint8_t* bytes, size_t size);
  // Every processor of the process has seen the stores made so far.
  void (*drainWriteBuffers)();
  // The processor fetches [address, address + size) afresh.
  void (*flushInstructions)(uintptr_t address, size_t size);
};

// Puts `stores` in place of the system's for the life of the object (one
// thread, tests only).
class ScopedCodeStores {
 public:
  explicit ScopedCodeStores(const CodeStores& stores);
  ~ScopedCodeStores();
  ScopedCodeStores(const ScopedCodeStores&) = delete;
  ScopedCodeStores& operator=(const ScopedCodeStores&) = delete;

 private:
  const CodeStores* kept_;
};

// Writes new code over host code (the memory is already writable), in the
// order of CodeWriteOrder:
//   1. the first two bytes become a jump to itself (EB FE), one locked exchange;
//   2. the rest of the new bytes, plain stores behind that loop;
//   3. FlushProcessWriteBuffers: every processor has seen the new rest
//      before anything leads a thread there;
//   4. the new first two bytes, one locked exchange;
//   5. the instruction cache is flushed for the range.
// A single byte is one plain store and the flush.
//
// A thread that arrives at the first byte runs the old code whole or, after
// step 4, the new code whole. A thread already inside the range when step 1
// begins is not held: one returning into it from a call inside it (archive
// sites 1, 2 and 5) or stopped between its two instructions (archive site 9)
// resumes in whatever bytes are there by then, and at sites 2 and 5 the loop
// of step 1 also covers the second instruction. So code is written safely
// only before the host's threads run it: the launcher (and a proxy DLL that
// the game loads) load the library before the game's own threads run; a
// loader that loads it later may not be safe.
void PublishCode(uintptr_t start, const uint8_t* bytes, size_t size);

// Whether all `size` bytes at `address` lie in committed pages that may be
// read (neither no-access nor guard pages), so that a read of them cannot
// fault. Changes nothing.
bool HostBytesReadable(uintptr_t address, size_t size);
