#include "speed/speed_adjust.h"

#include <windows.h>

#include <cstdint>

#include "patch/host_addresses.h"
#include "patch/import_hook.h"
#include "speed/counter_scale.h"

float SpeedRatio = 1.0f;

namespace {

using CounterFunction = BOOL(WINAPI*)(LARGE_INTEGER*);

// The address that the library's own import of QueryPerformanceCounter holds.
// Read in code (not as a constant initialiser, which the toolchain would turn
// into the address of a jump stub that goes through the import each time).
__attribute__((noinline)) CounterFunction ReadOwnImport() { return &QueryPerformanceCounter; }

// The real QueryPerformanceCounter, read from the library's own import during
// static initialisation, before any import is replaced. Only the host
// executable's import is ever replaced, so in the library this is the value
// its own import keeps for good; where the library is linked into the
// executable itself (as in test programs) the two imports are one, and this
// copy is what keeps the replacement from calling itself.
const CounterFunction volatile RealQueryPerformanceCounter = ReadOwnImport();

}  // namespace

// Takes the place of QueryPerformanceCounter in the host executable's import
// table. Keeps no state and takes no lock: any host thread may call it.
extern "C" BOOL WINAPI ScaledQueryPerformanceCounter(LARGE_INTEGER* count) {
  BOOL result = RealQueryPerformanceCounter(count);
  // Scaled whether or not the real call succeeded.
  count->QuadPart = ScaleCount(count->QuadPart, SpeedRatio);
  return result;
}

int64_t CounterFrequency() {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency)) return 0;
  return frequency.QuadPart;
}

int InstallSpeedAdjust(float ratio) {
  // The ratio is in place before the replacement can run.
  if (AcceptsSpeedRatio(ratio, CounterFrequency())) SpeedRatio = ratio;
  HookImport(host::kCounterLibrary, host::kCounterFunction,
             reinterpret_cast<uintptr_t>(&ScaledQueryPerformanceCounter));
  return 1;
}
