// The i386 check program's start-up and its few system calls. It is linked
// with no C library at all (-nostdlib -static): _start aligns the stack and
// calls freestanding::Main, whose answer is the exit code.
#include "i386/freestanding.h"

#include <cstring>
#include "patch/detour_asm.h"

#if !defined(__i386__)
#error "the check program is a 32-bit program"
#endif

namespace {

// i386 Linux system call numbers.
constexpr long kSysExitGroup = 252, kSysWrite = 4, kSysMmap2 = 192, kSysSetrlimit = 75,
               kSysRtSigaction = 174, kSysSigaltstack = 186;

extern "C" long SysCall(long number, long a, long b, long c, long d, long e, long f);

}  // namespace

// SysCall(number, a..f): EAX = number, EBX ECX EDX ESI EDI EBP = a..f,
// int 0x80; answers EAX (a negative errno on failure). EBX ESI EDI EBP are the
// caller's and are kept.
DETOUR_FILE_ASM(
    DETOUR_SYMBOL(SysCall) ":\n"
    "  push ebp\n"
    "  push ebx\n"
    "  push esi\n"
    "  push edi\n"
    "  mov eax, [esp + 20]\n"
    "  mov ebx, [esp + 24]\n"
    "  mov ecx, [esp + 28]\n"
    "  mov edx, [esp + 32]\n"
    "  mov esi, [esp + 36]\n"
    "  mov edi, [esp + 40]\n"
    "  mov ebp, [esp + 44]\n"
    "  int 0x80\n"
    "  pop edi\n"
    "  pop esi\n"
    "  pop ebx\n"
    "  pop ebp\n"
    "  ret\n"
    "\n"
    // The program's entry, named by the linker, not by C++.
    ".globl _start\n"
    "_start:\n"
    "  xor ebp, ebp\n"
    "  and esp, -16\n"
    "  call " DETOUR_SYMBOL(FreestandingStart) "\n"
    "  hlt\n");

extern "C" __attribute__((used, noreturn)) void FreestandingStart() {
  freestanding::Exit(freestanding::Main());
}

namespace freestanding {

void Write(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    long written =
        SysCall(kSysWrite, 1, reinterpret_cast<long>(text), static_cast<long>(n), 0, 0, 0);
    if (written <= 0) return;
    text += written;
    n -= static_cast<size_t>(written);
  }
}

void WriteHex(uint32_t value) {
  char text[9];
  for (int i = 7; i >= 0; --i, value >>= 4) text[i] = "0123456789ABCDEF"[value & 0xF];
  text[8] = 0;
  Write(text);
}

void WriteDecimal(uint32_t value) {
  char text[11];
  int at = 10;
  text[at] = 0;
  do {
    text[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Write(text + at);
}

void Exit(int code) {
  for (;;) SysCall(kSysExitGroup, code, 0, 0, 0, 0, 0);
}

bool MapFixed(uintptr_t address, uint32_t size) {
  const long kReadWriteExecute = 7;
  const long kPrivateAnonymous = 0x02 | 0x20;
  const long kFixedNoReplace = 0x100000;
  long got = SysCall(kSysMmap2, static_cast<long>(address), static_cast<long>(size),
                          kReadWriteExecute, kPrivateAnonymous | kFixedNoReplace, -1, 0);
  return static_cast<uintptr_t>(got) == address;
}

void NoCoreDumps() {
  const long kRlimitCore = 4;
  uint32_t none[2] = {0, 0};
  SysCall(kSysSetrlimit, kRlimitCore, reinterpret_cast<long>(none), 0, 0, 0, 0);
}

namespace {

FaultReport g_report = nullptr;
alignas(16) uint8_t g_faultStack[16384];

// The kernel's i386 sigaction and the offset of EIP in its ucontext
// (uc_flags, uc_link, uc_stack, then the saved registers with EIP 15th).
struct KernelSigaction {
  void* handler;
  uint32_t flags;
  void* restorer;
  uint32_t mask[2];
};
constexpr uint32_t kSaSiginfo = 0x4, kSaOnstack = 0x08000000, kSaResethand = 0x80000000;
constexpr uint32_t kUcontextEip = 20 + 14 * 4;
constexpr uint32_t kSiginfoAddress = 12;

__attribute__((force_align_arg_pointer)) void OnSignal(int signal, void* info, void* context) {
  uint32_t eip = 0, address = 0;
  std::memcpy(&eip, static_cast<uint8_t*>(context) + kUcontextEip, 4);
  std::memcpy(&address, static_cast<uint8_t*>(info) + kSiginfoAddress, 4);
  if (g_report) g_report(signal, eip, address);
  Exit(255);
}

}  // namespace

void OnFault(FaultReport report) {
  g_report = report;
  uint32_t altStack[3] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_faultStack)), 0,
                          sizeof(g_faultStack)};
  SysCall(kSysSigaltstack, reinterpret_cast<long>(altStack), 0, 0, 0, 0, 0);
  KernelSigaction action = {
      reinterpret_cast<void*>(&OnSignal), kSaSiginfo | kSaOnstack | kSaResethand, nullptr, {0, 0}};
  const long kSignals[] = {4, 5, 7, 8, 11};  // SIGILL SIGTRAP SIGBUS SIGFPE SIGSEGV
  for (long signal : kSignals) {
    SysCall(kSysRtSigaction, signal, reinterpret_cast<long>(&action), 0, 8, 0, 0);
  }
}

}  // namespace freestanding

// The compiler may call these for copies and clears of its own; the shared
// sources call them through <cstring>.
extern "C" {

void* memcpy(void* to, const void* from, size_t n) {
  volatile uint8_t* d = static_cast<volatile uint8_t*>(to);
  const volatile uint8_t* s = static_cast<const volatile uint8_t*>(from);
  while (n--) *d++ = *s++;
  return to;
}

void* memset(void* to, int value, size_t n) {
  volatile uint8_t* d = static_cast<volatile uint8_t*>(to);
  while (n--) *d++ = static_cast<uint8_t>(value);
  return to;
}

int memcmp(const void* a, const void* b, size_t n) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (; n > 0; --n, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // extern "C"
