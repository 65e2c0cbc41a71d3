// The site runner: enters host code with chosen registers, flags and stack
// arguments, and takes the registers back at a capture point.
#include <cstring>

#include "host/synth_internal.h"
#include "host/synth_layout.h"

#if !defined(__i386__)
#error "synthhost is a 32-bit program"
#endif

#define SYNTH_STR2(x) #x
#define SYNTH_STR(x) SYNTH_STR2(x)
#define CAPTURE 0x01900000
#define STACK_BEFORE 0x01900040
#define STACK_AFTER 0x019000C0

static_assert(CAPTURE == synth::kCapture, "capture block");
static_assert(STACK_BEFORE == synth::kStackBefore, "stack window");
static_assert(STACK_AFTER == synth::kStackAfter, "stack window");

extern "C" {
// Input of korv_run_site: EAX ECX EDX EBX EBP ESI EDI EFLAGS, then the code
// address, the stack arguments and their count; the runner's own ESP is kept
// for the way back.
__attribute__((used)) uint32_t RunRegs[8] __asm__("korv_run_regs");
__attribute__((used)) uint32_t RunTarget __asm__("korv_run_target");
__attribute__((used)) uint32_t RunArgs[64] __asm__("korv_run_args");
__attribute__((used)) uint32_t RunArgCount __asm__("korv_run_argc");
__attribute__((used)) uint32_t RunSavedEsp __asm__("korv_run_saved_esp");
// A stack of its own for moving EFLAGS (large enough for a signal frame), so
// that neither the entry nor the capture writes anywhere near the host's stack.
__attribute__((used)) uint32_t FlagStack[1024] __asm__("korv_flag_stack");
void RunSiteAsm() __asm__("korv_run_site");
void CaptureAsm() __asm__("korv_capture");
void CaptureSingleAsm() __asm__("korv_capture_single");
extern uint32_t CaptureTarget __asm__("korv_capture_target");
}

// korv_run_site (called as a plain function, keeps every register and the
// flags): saves EFLAGS and all general registers on its own stack, keeps ESP,
// pushes the arguments (korv_run_args[0] first), records ESP at entry and the
// stack window around it, loads EFLAGS (through korv_flag_stack) and EAX..EDI
// (ESP as pushed) and jumps to korv_run_target.
//
// korv_capture (jumped to from a capture point, with the host's registers)
// goes on through korv_capture_target, which does not touch a register or the
// flags; it names korv_capture_single except while threads run sites of their
// own (see thread_runner.cpp).
//
// korv_capture_single:
// stores EAX ECX EDX EBX ESP EBP ESI EDI into the capture block, then EFLAGS
// through korv_flag_stack, copies the stack window again, switches back to the
// kept ESP, restores the runner's registers and flags and returns to
// korv_run_site's caller. The host's stack is only read, never written.
__asm__(
    ".intel_syntax noprefix\n"
    ".text\n"
    ".globl korv_run_site\n"
    "korv_run_site:\n"
    "  pushfd\n"
    "  pushad\n"
    "  mov dword ptr [korv_run_saved_esp], esp\n"
    "  mov ecx, dword ptr [korv_run_argc]\n"
    "  xor edx, edx\n"
    "1:\n"
    "  cmp edx, ecx\n"
    "  jae 2f\n"
    "  push dword ptr [korv_run_args + edx*4]\n"
    "  inc edx\n"
    "  jmp 1b\n"
    "2:\n"
    "  mov dword ptr ds:[" SYNTH_STR(CAPTURE) " + 0x24], esp\n"
    "  cld\n"
    "  lea esi, [esp - 0x40]\n"
    "  mov edi, " SYNTH_STR(STACK_BEFORE) "\n"
    "  mov ecx, 32\n"
    "  rep movsd\n"
    "  mov esp, offset korv_flag_stack + 4096\n"
    "  push dword ptr [korv_run_regs + 28]\n"
    "  popfd\n"
    "  mov esp, dword ptr ds:[" SYNTH_STR(CAPTURE) " + 0x24]\n"
    "  mov eax, dword ptr [korv_run_regs + 0]\n"
    "  mov ecx, dword ptr [korv_run_regs + 4]\n"
    "  mov edx, dword ptr [korv_run_regs + 8]\n"
    "  mov ebx, dword ptr [korv_run_regs + 12]\n"
    "  mov ebp, dword ptr [korv_run_regs + 16]\n"
    "  mov esi, dword ptr [korv_run_regs + 20]\n"
    "  mov edi, dword ptr [korv_run_regs + 24]\n"
    "  jmp dword ptr ds:[korv_run_target]\n"
    "\n"
    ".globl korv_capture\n"
    "korv_capture:\n"
    "  jmp dword ptr ds:[korv_capture_target]\n"
    ".globl korv_capture_single\n"
    "korv_capture_single:\n"
    "  mov dword ptr ds:[" SYNTH_STR(CAPTURE) " + 0x00], eax\n"
    "  mov dword ptr ds:[" SYNTH_STR(CAPTURE) " + 0x04], ecx\n"
    "  mov dword ptr ds:[" SYNTH_STR(CAPTURE) " + 0x08], edx\n"
    "  mov dword ptr ds:[" SYNTH_STR(CAPTURE) " + 0x0C], ebx\n"
    "  mov dword ptr ds:[" SYNTH_STR(CAPTURE) " + 0x10], esp\n"
    "  mov dword ptr ds:[" SYNTH_STR(CAPTURE) " + 0x14], ebp\n"
    "  mov dword ptr ds:[" SYNTH_STR(CAPTURE) " + 0x18], esi\n"
    "  mov dword ptr ds:[" SYNTH_STR(CAPTURE) " + 0x1C], edi\n"
    "  mov esp, offset korv_flag_stack + 4096\n"
    "  pushfd\n"
    "  pop dword ptr ds:[" SYNTH_STR(CAPTURE) " + 0x20]\n"
    "  cld\n"
    "  mov esi, dword ptr ds:[" SYNTH_STR(CAPTURE) " + 0x24]\n"
    "  sub esi, 0x40\n"
    "  mov edi, " SYNTH_STR(STACK_AFTER) "\n"
    "  mov ecx, 32\n"
    "  rep movsd\n"
    "  mov esp, dword ptr [korv_run_saved_esp]\n"
    "  popad\n"
    "  popfd\n"
    "  ret\n"
    "\n"
    ".data\n"
    ".globl korv_capture_target\n"
    ".p2align 2\n"
    "korv_capture_target:\n"
    "  .long korv_capture_single\n"
    ".text\n"
    ".att_syntax prefix\n");

// korv_call_probe, put in place of a call's target by ProbeCall: stores the
// flags it finds at kProbeFlags, adds 1 to kProbeCount, and jumps to the
// call's own target with every register, the flags and the stack as it found
// them (it writes only below ESP).
#define PROBE_FLAGS 0x01900210
#define PROBE_COUNT 0x01900214
static_assert(PROBE_FLAGS == synth::kProbeFlags && PROBE_COUNT == synth::kProbeCount, "probe");
__asm__(
    ".intel_syntax noprefix\n"
    ".text\n"
    ".globl korv_call_probe\n"
    "korv_call_probe:\n"
    "  pushfd\n"
    "  pop dword ptr ds:[" SYNTH_STR(PROBE_FLAGS) "]\n"
    "  push eax\n"
    "  mov eax, dword ptr ds:[" SYNTH_STR(PROBE_COUNT) "]\n"
    "  lea eax, [eax + 1]\n"
    "  mov dword ptr ds:[" SYNTH_STR(PROBE_COUNT) "], eax\n"
    "  pop eax\n"
    "  jmp dword ptr ds:[korv_probe_target]\n"
    ".data\n"
    ".globl korv_probe_target\n"
    ".p2align 2\n"
    "korv_probe_target:\n"
    "  .long 0\n"
    ".text\n"
    ".att_syntax prefix\n");

namespace synth {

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
