#pragma once
// A switchable failing allocator, for tests that run the library out of
// memory. Including this header replaces the test program's operator new and
// delete (every other form of new and delete, the nothrow ones included,
// comes to these), so include it in ONE source file of a test program:
//
//   #include "support/failing_allocator.h"
//   {
//     testsupport::FailingAllocations failing;
//     threw = !CallThatMustNotThrow();   // every allocation fails in here
//   }
//   EXPECT_...;                           // assertions after the scope: they allocate
#include <cstdlib>
#include <new>

namespace testsupport {

// Whether every allocation through operator new fails (std::bad_alloc, or
// null from the nothrow forms) now.
inline bool& AllocationsFail() {
  static bool fail = false;
  return fail;
}

// Every allocation fails while this object lives. Not for nesting or for
// tests whose other threads allocate meanwhile.
class FailingAllocations {
 public:
  FailingAllocations() { AllocationsFail() = true; }
  ~FailingAllocations() { AllocationsFail() = false; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace testsupport

// Kept out of line: where the compiler sees a delete take what new gave it
// straight to free, it takes the pair for a mismatch.
#define KORVALIN_ALLOCATOR_OUT_OF_LINE __attribute__((noinline))

KORVALIN_ALLOCATOR_OUT_OF_LINE void* operator new(std::size_t size) {
  void* p = testsupport::AllocationsFail() ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
KORVALIN_ALLOCATOR_OUT_OF_LINE void operator delete(void* p) noexcept { std::free(p); }
KORVALIN_ALLOCATOR_OUT_OF_LINE void operator delete(void* p, std::size_t) noexcept { std::free(p); }
