// A site runner for several threads at once (synthhost's stress command).
// Each thread keeps its run record in thread-local storage; while such runs
// are on, the capture routine goes on to CaptureThreadAsm, which finds the
// record of the thread that reached the capture point. Unlike the runner of
// RunAt it writes below the host's stack, and it copies no stack windows: it
// is for driving the sites, not for checking their contracts.
#include "host/thread_runner.h"

#include <cstring>

#include "host/synth_internal.h"
#include "host/synth_layout.h"
#include "patch/detour_asm.h"

namespace synth {
namespace {

// Offsets in ThreadRun, used by the assembly below.
static_assert(offsetof(ThreadRun, regs) == 0, "regs");
static_assert(offsetof(ThreadRun, target) == 32, "target");
static_assert(offsetof(ThreadRun, args) == 36, "args");
static_assert(offsetof(ThreadRun, argCount) == 68, "argCount");
static_assert(offsetof(ThreadRun, savedEsp) == 72, "savedEsp");
static_assert(offsetof(ThreadRun, out) == 76, "out");

thread_local ThreadRun* currentRun = nullptr;

}  // namespace
}  // namespace synth

extern "C" {
__attribute__((used, force_align_arg_pointer)) synth::ThreadRun* ThreadRunRecord();
synth::ThreadRun* ThreadRunRecord() { return synth::currentRun; }
void RunThreadAsm(synth::ThreadRun* run);
void CaptureThreadAsm();
}

// RunThreadAsm(run), cdecl: saves the flags and registers, keeps ESP in the
// record, pushes the arguments (args[0] first), loads the flags and registers
// and enters the target by returning to it.
//
// CaptureThreadAsm: saves the host's registers and flags below its stack,
// asks for the thread's record, copies them there (ESP as it was at the
// capture point) and returns to RunThreadAsm's caller.
DETOUR_FILE_ASM(
    DETOUR_LABEL(RunThreadAsm)
    "  pushfd\n"
    "  pushad\n"
    // `run`, past the frame and the return address.
    "  mov eax, dword ptr [esp + " DETOUR_STRING(DETOUR_FRAME_SIZE) " + 4]\n"
    "  mov dword ptr [eax + 72], esp\n"
    "  mov ecx, dword ptr [eax + 68]\n"
    "  xor edx, edx\n"
    "1:\n"
    "  cmp edx, ecx\n"
    "  jae 2f\n"
    "  push dword ptr [eax + 36 + edx*4]\n"
    "  inc edx\n"
    "  jmp 1b\n"
    "2:\n"
    "  push dword ptr [eax + 28]\n"
    "  popfd\n"
    "  push dword ptr [eax + 32]\n"
    "  mov ecx, dword ptr [eax + 4]\n"
    "  mov edx, dword ptr [eax + 8]\n"
    "  mov ebx, dword ptr [eax + 12]\n"
    "  mov ebp, dword ptr [eax + 16]\n"
    "  mov esi, dword ptr [eax + 20]\n"
    "  mov edi, dword ptr [eax + 24]\n"
    "  mov eax, dword ptr [eax + 0]\n"
    "  ret\n"
    "\n"
    DETOUR_LABEL(CaptureThreadAsm)
    "  pushfd\n"
    "  pushad\n"
    "  call " DETOUR_SYMBOL(ThreadRunRecord) "\n"
    "  mov ecx, " DETOUR_SAVED(EAX) "\n"
    "  mov dword ptr [eax + 76], ecx\n"
    "  mov ecx, " DETOUR_SAVED(ECX) "\n"
    "  mov dword ptr [eax + 80], ecx\n"
    "  mov ecx, " DETOUR_SAVED(EDX) "\n"
    "  mov dword ptr [eax + 84], ecx\n"
    "  mov ecx, " DETOUR_SAVED(EBX) "\n"
    "  mov dword ptr [eax + 88], ecx\n"
    "  lea ecx, [esp + " DETOUR_STRING(DETOUR_FRAME_SIZE) "]\n"  // ESP at the capture point
    "  mov dword ptr [eax + 92], ecx\n"
    "  mov ecx, " DETOUR_SAVED(EBP) "\n"
    "  mov dword ptr [eax + 96], ecx\n"
    "  mov ecx, " DETOUR_SAVED(ESI) "\n"
    "  mov dword ptr [eax + 100], ecx\n"
    "  mov ecx, " DETOUR_SAVED(EDI) "\n"
    "  mov dword ptr [eax + 104], ecx\n"
    "  mov ecx, " DETOUR_SAVED(FLAGS) "\n"
    "  mov dword ptr [eax + 108], ecx\n"
    "  mov esp, dword ptr [eax + 72]\n"
    "  popad\n"
    "  popfd\n"
    "  ret\n");

namespace synth {

void BeginThreadRuns() { SetCaptureTarget(reinterpret_cast<uintptr_t>(&CaptureThreadAsm)); }
void EndThreadRuns() { SetCaptureTarget(0); }

void RunOnThisThread(uintptr_t address, const RunInput& input, ThreadRun* run) {
  std::memset(run, 0, sizeof(*run));
  run->regs[0] = input.eax;
  run->regs[1] = input.ecx;
  run->regs[2] = input.edx;
  run->regs[3] = input.ebx;
  run->regs[4] = input.ebp;
  run->regs[5] = input.esi;
  run->regs[6] = input.edi;
  run->regs[7] = (input.eflags & kSettableFlags) | kDefaultFlags;
  run->target = static_cast<uint32_t>(address);
  uint32_t count = input.argCount < 8 ? input.argCount : 8;
  std::memcpy(run->args, input.args, 4 * count);
  run->argCount = count;
  currentRun = run;
  RunThreadAsm(run);
  currentRun = nullptr;
}

}  // namespace synth
