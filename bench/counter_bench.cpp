// The cost of one scaled counter reading's arithmetic, in the same run:
//   before     the x87 routine as it was (64-bit precision and truncation
//              forced, the control word restored; exceptions left to the
//              caller's masks, flags left behind);
//   full env   that routine keeping the caller's whole x87 state the plain
//              way: an environment store and load around the multiply;
//   lazy       keeping it only when needed: the status word compared, fnclex
//              when that gives it back, else the environment store and load;
//   now        ScaleCount, integer arithmetic, the x87 unit not used.
// Each under three caller status words: the precision flag already set (any
// thread that has done inexact arithmetic), a clean status word, and another
// flag set (zero divide). Ratios are against "before".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "speed/counter_scale.h"

namespace {

#if defined(__i386__) || defined(__x86_64__)

// The routine before: forces 64-bit precision and truncation, restores the
// control word only.
__attribute__((noinline)) int64_t ScaleBefore(int64_t count, float ratio) {
  int64_t result;
  uint16_t saved, working;
  __asm__ volatile(
      "fnstcw %[saved]\n\t"
      "movzwl %[saved], %%eax\n\t"
      "orl $0x0F00, %%eax\n\t"
      "movw %%ax, %[working]\n\t"
      "fldcw %[working]\n\t"
      "fildll %[count]\n\t"
      "fmuls %[ratio]\n\t"
      "fistpll %[result]\n\t"
      "fldcw %[saved]\n\t"
      : [result] "=m"(result), [saved] "=m"(saved), [working] "=m"(working)
      : [count] "m"(count), [ratio] "m"(ratio)
      : "eax", "st", "cc");
  return result;
}

// The plain way: the whole environment stored, every exception masked,
// the environment loaded again.
__attribute__((noinline)) int64_t ScaleFullEnvironment(int64_t count, float ratio) {
  int64_t result;
  uint16_t working;
  uint8_t environment[28];
  __asm__ volatile(
      "fnstenv %[environment]\n\t"  // also masks every exception
      "movzwl %[environment], %%eax\n\t"
      "orl $0x0F3F, %%eax\n\t"
      "movw %%ax, %[working]\n\t"
      "fldcw %[working]\n\t"
      "fildll %[count]\n\t"
      "fmuls %[ratio]\n\t"
      "fistpll %[result]\n\t"
      "fldenv %[environment]\n\t"
      : [result] "=m"(result), [working] "=m"(working), [environment] "+m"(environment)
      : [count] "m"(count), [ratio] "m"(ratio)
      : "eax", "st", "cc", "memory");
  return result;
}

// Keeping the state only when needed (the routine considered before the
// integer one).
__attribute__((noinline)) int64_t ScaleLazy(int64_t count, float ratio) {
  int64_t result;
  uint16_t savedControl, savedStatus, working;
  struct Environment {
    uint16_t control, unused0, status, unused1;
    uint8_t rest[20];
  } environment;
  __asm__ volatile(
      "fnstcw %[savedControl]\n\t"
      "fnstsw %[savedStatus]\n\t"
      "movzwl %[savedControl], %%eax\n\t"
      "orl $0x0F3F, %%eax\n\t"
      "movw %%ax, %[working]\n\t"
      "fldcw %[working]\n\t"
      "fildll %[count]\n\t"
      "fmuls %[ratio]\n\t"
      "fistpll %[result]\n\t"
      "fnstsw %%ax\n\t"
      "movw %[savedStatus], %%dx\n\t"
      "cmpw %%ax, %%dx\n\t"
      "je 2f\n\t"
      "testw $0x80FF, %%dx\n\t"
      "jnz 1f\n\t"
      "xorw %%dx, %%ax\n\t"
      "testw $0x7F00, %%ax\n\t"
      "jnz 1f\n\t"
      "fnclex\n\t"
      "jmp 2f\n"
      "1:\n\t"
      "fnstenv %[environment]\n\t"
      "movw %%dx, %[environmentStatus]\n\t"
      "fldenv %[environment]\n"
      "2:\n\t"
      "fldcw %[savedControl]\n\t"
      : [result] "=m"(result), [savedControl] "=m"(savedControl),
        [savedStatus] "=m"(savedStatus), [working] "=m"(working),
        [environment] "=m"(environment), [environmentStatus] "=m"(environment.status)
      : [count] "m"(count), [ratio] "m"(ratio)
      : "eax", "edx", "st", "cc", "memory");
  return result;
}

void SetStatusWord(uint16_t sw) {
  struct {
    uint16_t control, unused0, status, unused1;
    uint8_t rest[20];
  } environment;
  __asm__ volatile("fnstenv %0" : "=m"(environment));
  environment.status = sw;
  __asm__ volatile("fldenv %0" : : "m"(environment));
}

const char* const kStatusNames[] = {"precision flag set", "clean status word", "zero-divide flag set"};
const uint16_t kStatusWords[] = {0x0020, 0x0000, 0x0004};

template <int64_t (*Scale)(int64_t, float)>
void Run(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  SetStatusWord(kStatusWords[which]);
  int64_t count = 1000000000007;
  const float ratio = 1.5f;
  for (auto _ : state) {
    int64_t scaled = Scale(count, ratio);
    benchmark::DoNotOptimize(scaled);
    count += 2;  // odd: the product is inexact every time
  }
  __asm__ volatile("fnclex");
  state.SetLabel(kStatusNames[which]);
}

void BM_Before(benchmark::State& state) { Run<ScaleBefore>(state); }
void BM_FullEnvironment(benchmark::State& state) { Run<ScaleFullEnvironment>(state); }
void BM_Lazy(benchmark::State& state) { Run<ScaleLazy>(state); }
void BM_ScaleCount(benchmark::State& state) { Run<ScaleCount>(state); }

BENCHMARK(BM_Before)->DenseRange(0, 2);
BENCHMARK(BM_FullEnvironment)->DenseRange(0, 2);
BENCHMARK(BM_Lazy)->DenseRange(0, 2);
BENCHMARK(BM_ScaleCount)->DenseRange(0, 2);

#endif

// Keeps each run's time per reading for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      ns[r.run_name.function_name][r.report_label] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::map<std::string, double>> ns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
#if defined(__i386__) || defined(__x86_64__)
  std::printf("\nns per reading's arithmetic, and the ratio to the routine before\n");
  std::printf("%-22s %8s %8s %8s %8s %10s %10s %10s\n", "caller's status word", "before", "full env",
              "lazy", "now", "full/bef.", "lazy/bef.", "now/bef.");
  for (const char* name : kStatusNames) {
    const double b = reporter.ns["BM_Before"][name];
    const double f = reporter.ns["BM_FullEnvironment"][name];
    const double l = reporter.ns["BM_Lazy"][name];
    const double n = reporter.ns["BM_ScaleCount"][name];
    if (b <= 0) continue;
    std::printf("%-22s %8.2f %8.2f %8.2f %8.2f %10.2f %10.2f %10.2f\n", name, b, f, l, n, f / b, l / b,
                n / b);
  }
#endif
  benchmark::Shutdown();
  return 0;
}
