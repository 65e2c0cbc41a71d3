#pragma once
// The site runner for several threads at once; see thread_runner.cpp.
#include <cstddef>
#include <cstdint>

#include "host/synth_internal.h"

namespace synth {

struct ThreadRun {
  uint32_t regs[8];  // in: EAX ECX EDX EBX EBP ESI EDI EFLAGS
  uint32_t target;
  uint32_t args[8];
  uint32_t argCount;
  uint32_t savedEsp;
  uint32_t out[9];  // at the capture point: EAX ECX EDX EBX ESP EBP ESI EDI EFLAGS
};

// While thread runs are on, RunAt must not be used.
void BeginThreadRuns();
void EndThreadRuns();
// Runs code at `address` on the calling thread until a capture point.
void RunOnThisThread(uintptr_t address, const RunInput& input, ThreadRun* run);

}  // namespace synth
