#include "patch/writable_win.h"

#include <windows.h>

#include <cstring>

#include "patch/code_order.h"

unsigned long WritingProtection(unsigned long kept) {
  switch (kept & 0xFF) {  // without the PAGE_GUARD / caching modifiers
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
      return PAGE_EXECUTE_READWRITE;
    default:
      return PAGE_READWRITE;
  }
}

WritableSpan::WritableSpan(uintptr_t address, size_t size) {
  const uintptr_t end = address + size;
  uintptr_t at = address;
  // One protection change per region of equal protection, so that each
  // keeps its own protection to go back to.
  while (at < end) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof(info)) == 0) break;
    uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    uintptr_t runEnd = regionEnd < end ? regionEnd : end;
    DWORD kept = 0;
    if (!VirtualProtect(reinterpret_cast<void*>(at), runEnd - at, WritingProtection(info.Protect),
                        &kept)) {
      break;
    }
    runs_.push_back({at, runEnd - at, kept});
    at = runEnd;
  }
  writable_ = size > 0 && at >= end;
  if (!writable_) Restore();
}

WritableSpan::~WritableSpan() { Restore(); }

void WritableSpan::Restore() {
  for (const Run& run : runs_) {
    DWORD ignored = 0;
    VirtualProtect(reinterpret_cast<void*>(run.address), run.size, run.kept, &ignored);
  }
  runs_.clear();
}

// xchg with a memory operand is locked by the processor, whatever the
// alignment: no other processor sees part of the store.
void StoreIndivisibly(uintptr_t address, const void* bytes, size_t size) {
  if (size == 2) {
    uint16_t v;
    std::memcpy(&v, bytes, 2);
    __asm__ volatile("xchgw %w0, (%1)" : "+r"(v) : "r"(address) : "memory");
    return;
  }
  if (size == 4) {
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    __asm__ volatile("xchgl %0, (%1)" : "+r"(v) : "r"(address) : "memory");
    return;
  }
  std::memcpy(reinterpret_cast<void*>(address), bytes, size);
}

namespace {

void SystemExchangeTwo(uintptr_t address, const uint8_t* bytes) { StoreIndivisibly(address, bytes, 2); }

void SystemCopy(uintptr_t address, const uint8_t* bytes, size_t size) {
  std::memcpy(reinterpret_cast<void*>(address), bytes, size);
}

void SystemDrainWriteBuffers() { FlushProcessWriteBuffers(); }

void SystemFlushInstructions(uintptr_t address, size_t size) {
  FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(address), size);
}

const CodeStores kSystemStores = {SystemExchangeTwo, SystemCopy, SystemDrainWriteBuffers,
                                  SystemFlushInstructions};
const CodeStores* currentStores = &kSystemStores;

}  // namespace

ScopedCodeStores::ScopedCodeStores(const CodeStores& stores) : kept_(currentStores) {
  currentStores = &stores;
}

ScopedCodeStores::~ScopedCodeStores() { currentStores = kept_; }

void PublishCode(uintptr_t start, const uint8_t* bytes, size_t size) {
  const CodeStores& stores = *currentStores;
  const std::vector<CodeStore> order = CodeWriteOrder(bytes, size);
  for (size_t i = 0; i < order.size(); ++i) {
    const CodeStore& store = order[i];
    const uintptr_t at = start + store.offset;
    const bool head = store.offset == 0 && store.bytes.size() == 2;
    // The new first two bytes lead threads into the rest: every processor
    // has seen the rest first.
    if (head && i + 1 == order.size() && i > 0) stores.drainWriteBuffers();
    if (head) {
      stores.exchangeTwo(at, store.bytes.data());
    } else {
      stores.copy(at, store.bytes.data(), store.bytes.size());
    }
    // x86 keeps stores in program order; this keeps the compiler from
    // merging or moving them.
    __asm__ volatile("" : : : "memory");
  }
  stores.flushInstructions(start, size);
}

bool HostBytesReadable(uintptr_t address, size_t size) {
  for (uintptr_t at = address; at < address + size;) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof(info)) == 0) return false;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) {
      return false;
    }
    at = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}
