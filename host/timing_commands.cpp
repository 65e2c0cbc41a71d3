// synthhost's commands on time: the performance counter through the game's
// import, the floating-point unit's words, and the runs that load whole
// entries or time the sites (load_commands.cpp). See kCommands in
// synthhost.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/load_commands.h"
#include "host/synth_commands.h"

namespace synth {
namespace {

// One call of QueryPerformanceCounter through this program's import entry;
// kept out of line so that each call reads the entry afresh.
__attribute__((noinline)) long long CounterThroughImport() {
  LARGE_INTEGER count = {};
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

volatile long long fakeCount = 0;

extern "C" __attribute__((force_align_arg_pointer)) BOOL WINAPI FakeCounter(LARGE_INTEGER* count) {
  count->QuadPart = fakeCount;
  return TRUE;
}

}  // namespace

void CommandQpc(const CommandLine&) {
  using CounterFn = BOOL(WINAPI*)(LARGE_INTEGER*);
  auto direct = reinterpret_cast<CounterFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryPerformanceCounter")));
  LARGE_INTEGER d1 = {}, d2 = {};
  direct(&d1);
  long long host = CounterThroughImport();
  direct(&d2);
  Print("qpc direct=%lld host=%lld direct2=%lld", static_cast<long long>(d1.QuadPart), host,
        static_cast<long long>(d2.QuadPart));
}

void CommandFakeCounter(const CommandLine& c) {
  const std::vector<std::string>& w = c.words;
  fakeCount = std::strtoll(w[1].c_str(), nullptr, 10);
  static bool installed = false;
  if (!installed) {
    // A jump at the function's first byte to FakeCounter.
    auto* real = reinterpret_cast<uint8_t*>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryPerformanceCounter")));
    DWORD old = 0;
    if (!VirtualProtect(real, 5, PAGE_EXECUTE_READWRITE, &old)) Fail("fakecounter: VirtualProtect");
    uint32_t rel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&FakeCounter) -
                                         (reinterpret_cast<uintptr_t>(real) + 5));
    real[0] = 0xE9;
    std::memcpy(real + 1, &rel, 4);
    VirtualProtect(real, 5, old, &old);
    FlushInstructionCache(GetCurrentProcess(), real, 5);
    installed = true;
  }
  Print("fakecounter value=%lld", static_cast<long long>(fakeCount));
}

void CommandFpuControlWord(const CommandLine& c) {
  const std::vector<std::string>& w = c.words;
  if (w.size() > 1) {
    uint16_t wanted = static_cast<uint16_t>(Value(w[1]));
    // No flag is left for an unmasked exception to be raised on.
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(wanted));
  }
  uint16_t now = 0, status = 0;
  __asm__ volatile("fnstcw %0\n\tfnstsw %1" : "=m"(now), "=m"(status));
  Print("fpucw value=%04X status=%04X", static_cast<unsigned>(now), static_cast<unsigned>(status));
}

void CommandSleep(const CommandLine& c) {
  const uint32_t ms = Value(c.words[1]);
  Sleep(ms);
  Print("sleep ms=%u", ms);
}

namespace {

// A run's result line, or the program's failure with its error.
void PrintRunResult(const std::string& result) {
  if (result.compare(0, 6, "error ") == 0) Fail(result.substr(6));
  PrintLong(result);
}

}  // namespace

void CommandStress(const CommandLine& c) {
  const std::vector<std::string>& w = c.words;
  StressInput in;
  in.seconds = Value(w[1]);
  in.loaders = Value(w[2]);
  in.maxLoads = Value(w[3]);
  in.archive = static_cast<int32_t>(Value(w[4]));
  in.entry = static_cast<int32_t>(Value(w[5]));
  in.archivePath = static_cast<const char*>(Ptr(Value(w[6])));
  in.patchPath = static_cast<const char*>(Ptr(Value(w[7])));
  PrintRunResult(RunStress(in));
}

void CommandSoak(const CommandLine& c) {
  const std::vector<std::string>& w = c.words;
  SoakInput in;
  in.loaders = Value(w[1]);
  in.firstLoads = Value(w[2]);
  in.loads = Value(w[3]);
  in.archive = static_cast<int32_t>(Value(w[4]));
  in.replaced = static_cast<int32_t>(Value(w[5]));
  in.plain = static_cast<int32_t>(Value(w[6]));
  in.archivePath = static_cast<const char*>(Ptr(Value(w[7])));
  in.patchPath = static_cast<const char*>(Ptr(Value(w[8])));
  if (w.size() > 9) in.touchPath = static_cast<const char*>(Ptr(Value(w[9])));
  PrintRunResult(RunSoak(in));
}

void CommandNameBench(const CommandLine& c) {
  PrintLong(RunNamingBench(Value(c.words[1]), Value(c.words[2]), Value(c.words[3])));
}

void CommandDispatchBench(const CommandLine& c) {
  PrintLong(RunDispatchBench(Value(c.words[1]), c.words.size() > 2 && c.words[2] == "previous"));
}

}  // namespace synth
