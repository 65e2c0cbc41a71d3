// The cost that the archive module's job dispatch detour adds to every job of
// the game that is no file read, measured on this machine's own processor:
// the game's site, the detour's previous form and its present form, each
// called in a loop as the game's dispatch loop calls the site.
//
// The detour itself is 32-bit code, which afs_dispatch_bench.exe times inside
// the synthetic host; where 32-bit code runs only under emulation (qemu),
// that measures the emulator. This program runs the same instruction
// sequences in 64-bit code, so that their cost is the processor's: each form
// with the 64-bit registers, PUSHAD and POPAD written as the eight pushes and
// the pops they stand for. The figures are a model of the 32-bit code, close
// in what each form executes; the ratio of the two added costs is what they
// are for.
//
//   dispatch_shape_bench [dispatches per round] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "patch/detour_asm.h"

#if !defined(__x86_64__)
#error "a model in 64-bit x86 code"
#endif

extern "C" {
// The game's part of one dispatch: the job's argument pushed, the job
// routine called and its argument removed, the job's field at +4 cleared.
void HostSite();
// The site as the library's call makes it: a call of the detour, whose
// return lands on the jump to the site's end.
void PreviousSite();
void PresentSite();
// A job routine that is no file read: keeps its argument and returns.
void OtherJob();
// Calls `site` `count` times with RSI = `job` and RAX = `routine`.
void DispatchLoop(uint64_t count, void* job, void (*routine)(), void (*site)());
}

DETOUR_FILE_ASM(
    DETOUR_SYMBOL(OtherJob) ":\n"
    "  mov rcx, qword ptr [rsp+8]\n"
    "  mov qword ptr [rip+job_argument], rcx\n"
    "  mov eax, 0x0B0B0B0B\n"
    "  ret\n"
    // The game's own instructions at the site, then its end (a return here).
    DETOUR_SYMBOL(HostSite) ":\n"
    "  mov rcx, qword ptr [rsi+0x34]\n"
    "  push rcx\n"
    "  call rax\n"
    "  add rsp, 8\n"
    "  mov dword ptr [rsi+4], 0\n"
    "  ret\n"
    DETOUR_SYMBOL(PreviousSite) ":\n"
    "  call previous_detour\n"
    "  ret\n"
    DETOUR_SYMBOL(PresentSite) ":\n"
    "  call present_detour\n"
    "  ret\n"
    // Every register and the flags saved for every job.
    "previous_detour:\n"
    "  pushfq\n"
    "  push rax\n"
    "  push rcx\n"
    "  push rdx\n"
    "  push rbx\n"
    "  push rsp\n"
    "  push rbp\n"
    "  push rsi\n"
    "  push rdi\n"
    "  cmp dword ptr [rsi+0x30], 0x4D1A20\n"
    "  jne 1f\n"
    "  int3\n"
    "1:\n"
    "  mov rcx, qword ptr [rsi+0x34]\n"
    "  push rcx\n"
    "  call rax\n"
    "  add rsp, 8\n"
    "  mov dword ptr [rsi+4], 0\n"
    "  pop rdi\n"
    "  pop rsi\n"
    "  pop rbp\n"
    "  add rsp, 8\n"
    "  pop rbx\n"
    "  pop rdx\n"
    "  pop rcx\n"
    "  pop rax\n"
    "  popfq\n"
    "  ret\n"
    // EAX, ECX, EDX and the arithmetic flags (LAHF, SETO; ADD, SAHF).
    "present_detour:\n"
    "  push rax\n"
    "  push rcx\n"
    "  push rdx\n"
    "  lahf\n"
    "  seto al\n"
    "  push rax\n"
    "  mov rax, qword ptr [rsp+24]\n"
    "  cmp dword ptr [rsi+0x30], 0x4D1A20\n"
    "  jne 2f\n"
    "  int3\n"
    "2:\n"
    "  mov rcx, qword ptr [rsi+0x34]\n"
    "  push rcx\n"
    "  call rax\n"
    "  add rsp, 8\n"
    "  mov dword ptr [rsi+4], 0\n"
    "  pop rax\n"
    "  add al, 0x7F\n"
    "  sahf\n"
    "  pop rdx\n"
    "  pop rcx\n"
    "  pop rax\n"
    "  ret\n"
    DETOUR_SYMBOL(DispatchLoop) ":\n"
    "  push rbx\n"
    "  push rsi\n"
    "  push r12\n"
    "  push r13\n"
    "  mov rbx, rdi\n"
    "  mov r12, rdx\n"
    "  mov r13, rcx\n"
    "  test rbx, rbx\n"
    "  jz 4f\n"
    "3:\n"
    "  mov rax, r12\n"
    "  call r13\n"
    "  dec rbx\n"
    "  jnz 3b\n"
    "4:\n"
    "  pop r13\n"
    "  pop r12\n"
    "  pop rsi\n"
    "  pop rbx\n"
    "  ret\n"
    ".data\n"
    ".p2align 3\n"
    "job_argument:\n"
    "  .quad 0\n");

namespace {

double NanosecondsPerDispatch(uint64_t count, void (*site)()) {
  alignas(16) static uint8_t job[0x40] = {};
  const uint32_t other = 0x4D1C00;  // any routine but the file read's
  std::copy(reinterpret_cast<const uint8_t*>(&other), reinterpret_cast<const uint8_t*>(&other) + 4,
            job + 0x30);
  const uint64_t argument = 0x00C0FFEE;
  std::copy(reinterpret_cast<const uint8_t*>(&argument),
            reinterpret_cast<const uint8_t*>(&argument) + 8, job + 0x34);
  DispatchLoop(count / 10 + 1, job, OtherJob, site);  // warm-up
  const auto start = std::chrono::steady_clock::now();
  DispatchLoop(count, job, OtherJob, site);
  const auto stop = std::chrono::steady_clock::now();
  const double nanoseconds = std::chrono::duration<double, std::nano>(stop - start).count();
  return nanoseconds / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  if (count == 0 || rounds < 1) {
    std::printf("usage: dispatch_shape_bench [dispatches per round (> 0)] [rounds (> 0)]\n");
    return 2;
  }
  double host = 1e30, previous = 1e30, present = 1e30;
  // The three in turn in every round, so that a slower moment of the machine
  // falls on all of them.
  for (int r = 0; r < rounds; ++r) {
    host = std::min(host, NanosecondsPerDispatch(count, HostSite));
    previous = std::min(previous, NanosecondsPerDispatch(count, PreviousSite));
    present = std::min(present, NanosecondsPerDispatch(count, PresentSite));
  }
  std::printf("job dispatch, job that is no file read, native 64-bit model, %llu dispatches, "
              "best of %d\n",
              static_cast<unsigned long long>(count), rounds);
  std::printf("  host site         %8.2f ns per dispatch\n", host);
  std::printf("  previous detour   %8.2f ns per dispatch, added %8.2f ns\n", previous,
              previous - host);
  std::printf("  detour            %8.2f ns per dispatch, added %8.2f ns\n", present,
              present - host);
  std::printf("  added cost now / before: %.2f\n", (present - host) / (previous - host));
  return 0;
}
