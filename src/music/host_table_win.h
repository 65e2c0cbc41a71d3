#pragma once
// The load-and-write-back of a whole host table, shared by the music and
// stadium selectors.
#include <cstddef>
#include <cstdint>

// True when every byte of [address, address + size) is committed memory that
// can be read. A process that is not the host (a test program, a tool) may
// have nothing mapped there.
bool HostRangeReadable(uintptr_t address, size_t size);

// Makes the host table PAGE_READWRITE, copies `size` bytes of `copy` over it
// in one block, and gives it back the protection it had. When the protection
// cannot be changed nothing is written and the answer is false.
bool WriteHostTable(uintptr_t address, const void* copy, size_t size);

// The 32-bit address under which the host sees a piece of the library's
// memory (the address itself in the 32-bit library; its low 32 bits in a
// 64-bit build, which only exists to test the shell).
inline uint32_t HostAddressOf(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
