#pragma once
// synthhost's commands: one table of name, arguments, manual and handler
// (kCommands in synthhost.cpp), the handlers split by kind into
// memory_commands.cpp, file_commands.cpp, timing_commands.cpp and
// fault_commands.cpp, and the pieces they share: the output lines, the
// values and the words of a line.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/synth_internal.h"

namespace synth {

// A command's line, split into words (the command's name first), and the
// whole line for commands that take the rest of it as one text.
struct CommandLine {
  std::vector<std::string> words;
  std::string line;
};

// One row of the command table.
struct Command {
  const char* name;
  const char* arguments;  // as the manual and a usage error show them: "<addr> <len>"
  int required;           // words needed after the name
  const char* manual;     // what it does and the line it prints, one manual line each "\n"
  void (*handler)(const CommandLine& command);
};

// ---- Output ------------------------------------------------------------------
// Every line goes straight to the standard output handle taken at start-up,
// so that a library reopening the C streams cannot take it away.
HANDLE Output();
// One printf-style line (at most 4 KiB).
void Print(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// One line of any length.
void PrintLong(const std::string& text);
// Prints "error <message>" and ends the program with exit code 1.
[[noreturn]] void Fail(const std::string& message);

// ---- Values and words ----------------------------------------------------------
// A value: decimal (123, -5), hexadecimal (0x7B), [V] (the 32-bit word at
// address V), and sums and differences of these. A bad value fails the
// program.
uint32_t Value(const std::string& text);
// `address` as a pointer into this process.
void* Ptr(uint32_t address);
// Stores the 32-bit `value` at `address`.
void Store(uint32_t address, uint32_t value);
// The words of a line, split at blanks.
std::vector<std::string> Words(const std::string& line);
// The text after the first `count` words of the line and one blank.
std::string RestAfter(const std::string& line, int count);
// Bytes as hexadecimal pairs without blanks: "8B4E34".
std::string Hex(const uint8_t* bytes, size_t n);

// ---- What the commands share -----------------------------------------------------
// The code address of a site token: 1..kSiteCount, a site's name, or @V.
uintptr_t SiteAddress(const std::string& token);
// The registers, flags and (when `pushes` allows) stack arguments of a `run`
// or `spin` command, from its third word on; unnamed registers get the
// defaults of synth_layout.h.
RunInput ParseRunInput(const std::vector<std::string>& words, bool pushes);
// Whether korvalin.dll was already in the process when main began.
bool& LibraryAtStart();

// ---- The handlers, by kind --------------------------------------------------------
// Memory and code: memory_commands.cpp.
void CommandRun(const CommandLine& c);
void CommandSpin(const CommandLine& c);
void CommandSpinStop(const CommandLine& c);
void CommandCallProbe(const CommandLine& c);
void CommandDump(const CommandLine& c);
void CommandPeek(const CommandLine& c);
void CommandText(const CommandLine& c);
void CommandPoke(const CommandLine& c);
void CommandPoked(const CommandLine& c);
void CommandPokes(const CommandLine& c);
void CommandFill(const CommandLine& c);
void CommandSnapshot(const CommandLine& c);
void CommandCompare(const CommandLine& c);
void CommandProtect(const CommandLine& c);

// Files, handles and modules: file_commands.cpp.
void CommandLoad(const CommandLine& c);
void CommandFree(const CommandLine& c);
void CommandStartup(const CommandLine& c);
void CommandOpen(const CommandLine& c);
void CommandEvent(const CommandLine& c);
void CommandClose(const CommandLine& c);
void CommandDelete(const CommandLine& c);
void CommandMove(const CommandLine& c);
void CommandMkdir(const CommandLine& c);
void CommandHandles(const CommandLine& c);
void CommandProc(const CommandLine& c);
void CommandImport(const CommandLine& c);
void CommandSystemCalls(const CommandLine& c);

// Time, the counter and the floating-point unit; the whole-load runs and
// the benchmarks: timing_commands.cpp.
void CommandQpc(const CommandLine& c);
void CommandFakeCounter(const CommandLine& c);
void CommandFpuControlWord(const CommandLine& c);
void CommandSleep(const CommandLine& c);
void CommandStress(const CommandLine& c);
void CommandSoak(const CommandLine& c);
void CommandNameBench(const CommandLine& c);
void CommandDispatchBench(const CommandLine& c);

// Faults and the program's exception filters: fault_commands.cpp.
// The filter that main sets at its start: prints the crash line with
// filter=start and ends the process with exit code 3.
LONG WINAPI OnCrash(EXCEPTION_POINTERS* info);
void CommandFilter(const CommandLine& c);
void CommandHandled(const CommandLine& c);

}  // namespace synth
