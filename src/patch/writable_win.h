#pragma once
// Making host memory writable for a moment, and stores that no other thread
// can see half done. Shared by the patch primitives and the import hook.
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

// Writes new code over host code in the order of CodeWriteOrder (the memory
// is already writable), then flushes the instruction cache for the range.
void PublishCode(uintptr_t start, const uint8_t* bytes, size_t size);
