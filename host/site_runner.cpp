// The site runner: enters host code with chosen registers, flags and stack
// arguments, and takes the registers back at a capture point.
#include <cstring>

#include "host/synth_internal.h"
#include "host/synth_layout.h"
#include "patch/detour_asm.h"

#if !defined(__i386__)
#error "synthhost is a 32-bit program"
#endif

#define CAPTURE 0x01900000
#define STACK_BEFORE 0x01900040
#define STACK_AFTER 0x019000C0

static_assert(CAPTURE == synth::kCapture, "capture block");
static_assert(STACK_BEFORE == synth::kStackBefore, "stack window");
static_assert(STACK_AFTER == synth::kStackAfter, "stack window");

extern "C" {
// Input of RunSiteAsm: EAX ECX EDX EBX EBP ESI EDI EFLAGS, then the code
// address, the stack arguments and their count; the runner's own ESP is kept
// for the way back.
__attribute__((used)) uint32_t RunRegs[8];
__attribute__((used)) uint32_t RunTarget;
__attribute__((used)) uint32_t RunArgs[64];
__attribute__((used)) uint32_t RunArgCount;
__attribute__((used)) uint32_t RunSavedEsp;
// A stack of its own for moving EFLAGS (large enough for a signal frame), so
// that neither the entry nor the capture writes anywhere near the host's stack.
__attribute__((used)) uint32_t FlagStack[1024];
void RunSiteAsm();
void CaptureAsm();
void CaptureSingleAsm();
extern uint32_t CaptureTarget;
}

// RunSiteAsm (called as a plain function, keeps every register and the
// flags): saves EFLAGS and all general registers on its own stack, keeps ESP,
// pushes the arguments (RunArgs[0] first), records ESP at entry and the
// stack window around it, loads EFLAGS (through FlagStack) and EAX..EDI
// (ESP as pushed) and jumps to RunTarget.
//
// CaptureAsm (jumped to from a capture point, with the host's registers)
// goes on through CaptureTarget, which does not touch a register or the
// flags; it names CaptureSingleAsm except while threads run sites of their
// own (see thread_runner.cpp).
//
// CaptureSingleAsm:
// stores EAX ECX EDX EBX ESP EBP ESI EDI into the capture block, then EFLAGS
// through FlagStack, copies the stack window again, switches back to the
// kept ESP, restores the runner's registers and flags and returns to
// RunSiteAsm's caller. The host's stack is only read, never written.
DETOUR_FILE_ASM(
    DETOUR_LABEL(RunSiteAsm)
    "  pushfd\n"
    "  pushad\n"
    "  mov dword ptr [" DETOUR_SYMBOL(RunSavedEsp) "], esp\n"
    "  mov ecx, dword ptr [" DETOUR_SYMBOL(RunArgCount) "]\n"
    "  xor edx, edx\n"
    "1:\n"
    "  cmp edx, ecx\n"
    "  jae 2f\n"
    "  push dword ptr [" DETOUR_SYMBOL(RunArgs) " + edx*4]\n"
    "  inc edx\n"
    "  jmp 1b\n"
    "2:\n"
    "  mov dword ptr ds:[" DETOUR_STRING(CAPTURE) " + 0x24], esp\n"
    "  cld\n"
    "  lea esi, [esp - 0x40]\n"
    "  mov edi, " DETOUR_STRING(STACK_BEFORE) "\n"
    "  mov ecx, 32\n"
    "  rep movsd\n"
    "  mov esp, offset " DETOUR_SYMBOL(FlagStack) " + 4096\n"
    "  push dword ptr [" DETOUR_SYMBOL(RunRegs) " + 28]\n"
    "  popfd\n"
    "  mov esp, dword ptr ds:[" DETOUR_STRING(CAPTURE) " + 0x24]\n"
    "  mov eax, dword ptr [" DETOUR_SYMBOL(RunRegs) " + 0]\n"
    "  mov ecx, dword ptr [" DETOUR_SYMBOL(RunRegs) " + 4]\n"
    "  mov edx, dword ptr [" DETOUR_SYMBOL(RunRegs) " + 8]\n"
    "  mov ebx, dword ptr [" DETOUR_SYMBOL(RunRegs) " + 12]\n"
    "  mov ebp, dword ptr [" DETOUR_SYMBOL(RunRegs) " + 16]\n"
    "  mov esi, dword ptr [" DETOUR_SYMBOL(RunRegs) " + 20]\n"
    "  mov edi, dword ptr [" DETOUR_SYMBOL(RunRegs) " + 24]\n"
    "  jmp dword ptr ds:[" DETOUR_SYMBOL(RunTarget) "]\n"
    "\n"
    DETOUR_LABEL(CaptureAsm)
    "  jmp dword ptr ds:[" DETOUR_SYMBOL(CaptureTarget) "]\n"
    DETOUR_LABEL(CaptureSingleAsm)
    "  mov dword ptr ds:[" DETOUR_STRING(CAPTURE) " + 0x00], eax\n"
    "  mov dword ptr ds:[" DETOUR_STRING(CAPTURE) " + 0x04], ecx\n"
    "  mov dword ptr ds:[" DETOUR_STRING(CAPTURE) " + 0x08], edx\n"
    "  mov dword ptr ds:[" DETOUR_STRING(CAPTURE) " + 0x0C], ebx\n"
    "  mov dword ptr ds:[" DETOUR_STRING(CAPTURE) " + 0x10], esp\n"
    "  mov dword ptr ds:[" DETOUR_STRING(CAPTURE) " + 0x14], ebp\n"
    "  mov dword ptr ds:[" DETOUR_STRING(CAPTURE) " + 0x18], esi\n"
    "  mov dword ptr ds:[" DETOUR_STRING(CAPTURE) " + 0x1C], edi\n"
    "  mov esp, offset " DETOUR_SYMBOL(FlagStack) " + 4096\n"
    "  pushfd\n"
    "  pop dword ptr ds:[" DETOUR_STRING(CAPTURE) " + 0x20]\n"
    "  cld\n"
    "  mov esi, dword ptr ds:[" DETOUR_STRING(CAPTURE) " + 0x24]\n"
    "  sub esi, 0x40\n"
    "  mov edi, " DETOUR_STRING(STACK_AFTER) "\n"
    "  mov ecx, 32\n"
    "  rep movsd\n"
    "  mov esp, dword ptr [" DETOUR_SYMBOL(RunSavedEsp) "]\n"
    "  popad\n"
    "  popfd\n"
    "  ret\n"
    "\n"
    ".data\n"
    ".globl " DETOUR_SYMBOL(CaptureTarget) "\n"
    ".p2align 2\n"
    DETOUR_SYMBOL(CaptureTarget) ":\n"
    "  .long " DETOUR_SYMBOL(CaptureSingleAsm) "\n");

// CallProbeAsm, put in place of a call's target by ProbeCall: stores the
// flags it finds at kProbeFlags, adds 1 to kProbeCount, and jumps to the
// call's own target with every register, the flags and the stack as it found
// them (it writes only below ESP).
#define PROBE_FLAGS 0x01900210
#define PROBE_COUNT 0x01900214
static_assert(PROBE_FLAGS == synth::kProbeFlags && PROBE_COUNT == synth::kProbeCount, "probe");
DETOUR_FILE_ASM(
    DETOUR_LABEL(CallProbeAsm)
    "  pushfd\n"
    "  pop dword ptr ds:[" DETOUR_STRING(PROBE_FLAGS) "]\n"
    "  push eax\n"
    "  mov eax, dword ptr ds:[" DETOUR_STRING(PROBE_COUNT) "]\n"
    "  lea eax, [eax + 1]\n"
    "  mov dword ptr ds:[" DETOUR_STRING(PROBE_COUNT) "], eax\n"
    "  pop eax\n"
    "  jmp dword ptr ds:[" DETOUR_SYMBOL(ProbedTarget) "]\n"
    ".data\n"
    ".globl " DETOUR_SYMBOL(ProbedTarget) "\n"
    ".p2align 2\n"
    DETOUR_SYMBOL(ProbedTarget) ":\n"
    "  .long 0\n");

namespace synth {

RunInput DefaultRunInput() {
  RunInput in = {};
  in.eax = kDefaultEax;
  in.ecx = kDefaultEcx;
  in.edx = kDefaultEdx;
  in.ebx = kDefaultEbx;
  in.ebp = kDefaultEbp;
  in.esi = kDefaultEsi;
  in.edi = kDefaultEdi;
  return in;
}

uintptr_t CaptureRoutine() { return reinterpret_cast<uintptr_t>(&CaptureAsm); }

void SetCaptureTarget(uintptr_t routine) {
  CaptureTarget = static_cast<uint32_t>(routine != 0 ? routine
                                                     : reinterpret_cast<uintptr_t>(&CaptureSingleAsm));
}

void RunAt(uintptr_t address, const RunInput& input) {
  RunRegs[0] = input.eax;
  RunRegs[1] = input.ecx;
  RunRegs[2] = input.edx;
  RunRegs[3] = input.ebx;
  RunRegs[4] = input.ebp;
  RunRegs[5] = input.esi;
  RunRegs[6] = input.edi;
  RunRegs[7] = (input.eflags & (kSettableFlags | kDirectionFlag)) | kDefaultFlags;
  RunTarget = static_cast<uint32_t>(address);
  RunArgCount = input.argCount;
  std::memcpy(RunArgs, input.args, sizeof(RunArgs));
  std::memset(reinterpret_cast<void*>(kCapture), 0, 0x28);
  RunSiteAsm();
}

}  // namespace synth
