// synthhost's faults: the program's own unhandled-exception filters, and the
// commands that set one again or raise an exception that the program handles
// itself, as a game may. See kCommands in synthhost.cpp.
#include "host/synth_commands.h"
#include "patch/detour_asm.h"

namespace synth {
namespace {

// Ends the process itself, as crash reporters often do.
[[noreturn]] void ReportCrash(const EXCEPTION_POINTERS* info, const char* filter) {
  Print("crash code=%08lX address=%08lX filter=%s", info->ExceptionRecord->ExceptionCode,
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress)), filter);
  ExitProcess(3);
}

LONG WINAPI OnLateCrash(EXCEPTION_POINTERS* info) { ReportCrash(info, "late"); }

const char* FilterName(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  if (filter == nullptr) return "none";
  if (filter == &OnCrash) return "start";
  if (filter == &OnLateCrash) return "late";
  return "other";
}

constexpr DWORD kHandledCode = 0xE0000001;
volatile LONG handledCount = 0;

}  // namespace

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) { ReportCrash(info, "start"); }

}  // namespace synth

extern "C" {
// A frame handler of the program's own: takes kHandledCode and goes on after
// the raise.
__attribute__((used)) EXCEPTION_DISPOSITION __cdecl HandledFrameHandler(EXCEPTION_RECORD* record, void*,
                                                                        CONTEXT*, void*) {
  if (record->ExceptionCode != synth::kHandledCode) return ExceptionContinueSearch;
  InterlockedIncrement(&synth::handledCount);
  return ExceptionContinueExecution;
}
// RaiseException, called through a variable as the detours call the host.
extern __attribute__((used)) VOID(WINAPI* const HandledRaise)(DWORD, DWORD, DWORD,
                                                              const ULONG_PTR*) = &RaiseException;
void RaiseHandled();
}

// RaiseHandled (cdecl, no arguments): raises kHandledCode (continuable) with
// HandledFrameHandler on the thread's chain of frame handlers, as a game's
// __try/__except would have it, and takes the handler off the chain again.
#define HANDLED_CODE 0xE0000001
static_assert(synth::kHandledCode == HANDLED_CODE, "the handled code in the raise");
extern "C" __attribute__((naked, used)) void RaiseHandled() {
  DETOUR_ASM("push offset " DETOUR_SYMBOL(HandledFrameHandler) "\n\t"
             "push dword ptr fs:[0]\n\t"
             "mov dword ptr fs:[0], esp\n\t"
             "push 0\n\t"
             "push 0\n\t"
             "push 0\n\t"
             "push " DETOUR_STRING(HANDLED_CODE) "\n\t"
             DETOUR_CALL_THROUGH(HandledRaise)
             "mov eax, dword ptr [esp]\n\t"
             "mov dword ptr fs:[0], eax\n\t"
             "add esp, 8\n\t"
             "ret\n\t");
}

namespace synth {

void CommandFilter(const CommandLine&) {
  // Through this program's import, as a game sets its filter.
  Print("filter previous=%s", FilterName(SetUnhandledExceptionFilter(OnLateCrash)));
}

void CommandHandled(const CommandLine&) {
  RaiseHandled();
  Print("handled code=%08lX count=%ld", kHandledCode, static_cast<long>(handledCount));
}

}  // namespace synth
