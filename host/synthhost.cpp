// synthhost.exe: a stand-in for the game, for end-to-end tests of korvalin.dll.
//
// It is a 32-bit program at the fixed image base 0x400000 whose memory covers
// the game's address range 0x4D0000..0x1A00000 (read-write-execute). At
// start-up it lays out there the game's original instruction bytes at the
// eleven code sites (the ten archive sites and the name lookup at 0x503EB7),
// the game's tables (music, stadium, names, archives) and the routines the
// sites reach (the file-read job routine at 0x4D1A20, the function at
// 0x107C4E0). It imports QueryPerformanceCounter and CreateEventA from
// KERNEL32.dll through its own import table, as the game does. host/synth_layout.h
// lists the synthetic addresses and the tables' contents. The layout is made
// while the process starts, before its main thread runs (host_image.cpp), so
// a library loaded into the suspended process finds the game's bytes in place.
// The environment variable SYNTHHOST_CHANGE="ADDRESS=BYTES[;...]" (hexadecimal)
// changes game bytes right after the layout, as another program would have
// before the library is loaded (for a library loaded before main runs, where
// poke comes too late).
//
// Commands come from the command line (each argument one command) or, when
// there is no argument, from standard input (one per line; empty lines and
// lines starting with # are skipped; all of the input is read before the
// first command runs). Each prints one line (run prints two) of
// the form "<command> key=value ...", numbers in hexadecimal without 0x unless
// said otherwise. After the last command it prints "end" and exits with 0; a
// bad command prints "error <message>" and exits with 1; a fault in host code
// reaches the program's unhandled-exception filter, which prints
// "crash code=XXXXXXXX address=XXXXXXXX filter=<start|late>" (the filter set
// at the start of main, or the one `filter` set) and exits with 3.
//
// Values (V): decimal (123, -5), hexadecimal (0x7B), [V] (the 32-bit word at
// address V), and sums and differences of these: [0x1900000]+0x14.
//
// The commands, their arguments and the lines they print are the table
// kCommands below; `synthhost.exe help` prints it as a manual.
//
// Example (name lookup, unpatched, then after loading the library):
//   synthhost.exe "run 11 eax=12" "text [0x1900004]" load "run 11 eax=12"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_image.h"
#include "host/synth_commands.h"

namespace synth {
namespace {

void CommandEcho(const CommandLine& c) { PrintLong("echo " + RestAfter(c.line, 1)); }

void CommandExit(const CommandLine& c) {
  ExitProcess(static_cast<UINT>(std::strtoul(c.words[1].c_str(), nullptr, 10)));
}

void CommandHelp(const CommandLine&);

// Every command: name, arguments, the words it needs, its manual (what it
// does, then "-> " and the line it prints) and its handler.
const Command kCommands[] = {
    {"load", "", 0,
     "LoadLibraryA(\"<this program's folder>\\korvalin.dll\")\n"
     "-> load ok base=XXXXXXXX | load fail error=<decimal>",
     CommandLoad},
    {"run", "<site> [eax=V] [ecx=V] [edx=V] [ebx=V] [ebp=V] [esi=V] [edi=V] [flags=V] [push=V]...", 1,
     "enter a site with those registers (others get the defaults of synth_layout.h),\n"
     "EFLAGS = 0x202 | (flags & 0xCD5), and the push= values pushed in order (the last\n"
     "on top of the stack); runs until a capture point:\n"
     "-> run site=<site> eax=.. ecx=.. edx=.. ebx=.. esp=.. ebp=.. esi=.. edi=.. eflags=.. espin=..\n"
     "-> stack espin=.. before=<hex> after=<hex>\n"
     "(espin: ESP at entry; before/after: the 128 bytes from espin-0x40, before the\n"
     "entry and at the capture point). <site> is 1..10 (the archive sites in the\n"
     "game's order), 11 (name lookup), a name (jobdispatch entrycall entryregister\n"
     "eventcreate eventclose requestsize tablesize tablesizerepeat limitstore\n"
     "archiveopen namelookup) or @V for any code address (push 0x4D0000, the capture\n"
     "point, as a return address to run a routine). The registers also stay at\n"
     "0x1900000 (see synth_layout.h).",
     CommandRun},
    {"callprobe", "<addr>", 1,
     "makes the 5-byte call (E8) at <addr>, in any module, go through a probe that\n"
     "records the flags at the call (at 0x1900210, +1 at 0x1900214) and goes on to the\n"
     "call's target; a call probed before gets its target back first; 0 probes nothing\n"
     "-> callprobe addr=XXXXXXXX target=XXXXXXXX",
     CommandCallProbe},
    {"dump", "<addr> <len>", 2, "-> dump addr=XXXXXXXX bytes=<hex>  (len <= 65536)", CommandDump},
    {"peek", "<addr>", 1, "-> peek addr=XXXXXXXX value=XXXXXXXX  (32-bit word)", CommandPeek},
    {"text", "<addr>", 1,
     "-> text addr=XXXXXXXX value=<text>  (zero-terminated, at most 1024 bytes; \\ and\n"
     "bytes outside 0x20..0x7E written as \\\\ and \\xNN)",
     CommandText},
    {"poke", "<addr> <hexbytes>", 2,
     "write bytes, e.g. poke 0x1800000 E9FBEFFFFF\n-> poke addr=XXXXXXXX len=<decimal>", CommandPoke},
    {"poked", "<addr> V [V...]", 2, "write 32-bit words from addr on\n-> poke addr=XXXXXXXX len=<decimal>",
     CommandPoked},
    {"pokes", "<addr> <text>", 2,
     "write the rest of the line and a zero byte\n-> poke addr=XXXXXXXX len=<decimal>", CommandPokes},
    {"fill", "<addr> <len> <byte>", 3, "memset\n-> poke addr=XXXXXXXX len=<decimal>", CommandFill},
    {"open", "<store> <path>", 2,
     "CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), synchronous;\n"
     "the handle is stored at <store>\n-> open handle=XXXXXXXX",
     CommandOpen},
    {"event", "<store>", 1,
     "CreateEventA(0, TRUE, FALSE, 0) through this program's import\n-> event handle=XXXXXXXX", CommandEvent},
    {"close", "<handle>", 1, "CloseHandle\n-> close result=<0|1>", CommandClose},
    {"delete", "<path>", 1, "DeleteFileA\n-> delete result=<0|1>", CommandDelete},
    {"move", "<from> <to>", 2,
     "MoveFileExA, replacing an existing <to> (paths without blanks)\n"
     "-> move result=<0|1> error=<decimal>",
     CommandMove},
    {"mkdir", "<path>", 1, "CreateDirectoryA\n-> mkdir result=<0|1>", CommandMkdir},
    {"handles", "", 0,
     "how many handle values from 4 to 0xFFFC are open in this process\n"
     "(GetHandleInformation succeeds)\n-> handles count=<decimal>",
     CommandHandles},
    {"proc", "<store> <dll> <name>", 3,
     "GetProcAddress (#<decimal> for an ordinal) of the module <dll> (a name or a full\n"
     "path)\n-> proc name=<name> address=XXXXXXXX",
     CommandProc},
    {"qpc", "", 0,
     "QueryPerformanceCounter through this program's import and through GetProcAddress\n"
     "-> qpc direct=<decimal> host=<decimal> direct2=<decimal>  (read in that order)",
     CommandQpc},
    {"import", "<dll> <function>", 2,
     "this program's import entry for the function\n"
     "-> import function=<name> descriptor=<decimal index of the first descriptor of dll>\n"
     "   slot=XXXXXXXX value=XXXXXXXX real=XXXXXXXX  (slot=00000000 if absent)",
     CommandImport},
    {"snapshot", "", 0,
     "copies the game's range [0x4D0000, 0x1A00000) and this program's import tables\n"
     "(descriptors, name tables and slots) aside\n-> snapshot bytes=<decimal>",
     CommandSnapshot},
    {"compare", "", 0,
     "compares them byte for byte with the snapshot\n"
     "-> compare differ=<decimal> first=XXXXXXXX  (first: the first differing address, 0 if none)",
     CommandCompare},
    {"protect", "<addr>", 1, "VirtualQuery\n-> protect addr=XXXXXXXX value=XXXXXXXX", CommandProtect},
    {"echo", "<text>", 0, "-> echo <text>", CommandEcho},
    {"sleep", "<ms>", 1, "Sleep\n-> sleep ms=<decimal>", CommandSleep},
    {"free", "", 0,
     "FreeLibrary on the library of the last `load`\n"
     "-> free result=<0|1> loaded=<0|1>  (loaded: whether korvalin.dll is still in the\n"
     "process after it)",
     CommandFree},
    {"fpucw", "[V]", 0,
     "when V is given: clears this thread's x87 exception flags and sets its control\n"
     "word to V (16 bits)\n"
     "-> fpucw value=XXXX status=XXXX  (the control word in force and the status word)",
     CommandFpuControlWord},
    {"fakecounter", "<decimal>", 1,
     "makes QueryPerformanceCounter itself (the function every import of it leads to)\n"
     "store that 64-bit count and return TRUE, from now on\n-> fakecounter value=<decimal>",
     CommandFakeCounter},
    {"spin", "<site> [reg=V]... [flags=V]", 1,
     "a second thread runs the site again and again, as `run` would (no push=), until\n"
     "`spinstop`; returns once the thread has run it once. No `run` may be given\n"
     "meanwhile (the runner is one).\n-> spin started",
     CommandSpin},
    {"spinstop", "", 0,
     "lets the thread run the site 1000 more times, then stops and waits for it\n"
     "-> spinstop runs=<decimal> ecx=XXXXXXXX:<decimal>,...  (each ECX value seen at the\n"
     "capture point, with how often, in the order first seen)",
     CommandSpinStop},
    {"stress", "<seconds> <loaders> <maxloads> <archive> <entry> <archivepath> <patchpath>", 7,
     "whole loads of one archive entry on <loaders> threads (1..16, each at most\n"
     "<maxloads> loads) while another thread registers the archive at site 10 again and\n"
     "again, and a third reads the process's current folder, for at most <seconds>.\n"
     "The paths are addresses of texts (see pokes). A load runs site 2, 6, 7, 8, 4, then\n"
     "site 1 in pieces of 2048 bytes from the archive file at the entry's position (the\n"
     "request's own handle), then 5; its bytes are then compared with the patch file\n"
     "and with the archive at the entry:\n"
     "-> stress loads=<d> patch=<d> archive=<d> mixed=<d> other=<d> badsize=<d>\n"
     "   registrations=<d> failures=<d> crossed=<d> cwdreads=<d> cwdchanges=<d>\n"
     "(patch/archive: every byte the patch file's / the archive's; mixed: each byte one\n"
     "of the two; other: some byte neither; badsize: a size handed out that is neither\n"
     "the patch file's nor the entry's; crossed: read from the archive with a size that\n"
     "is not the entry's; cwdreads: reads of the current folder; cwdchanges: reads that\n"
     "found it changed; decimal counts). run must not be used by other threads\n"
     "meanwhile.",
     CommandStress},
    {"namebench", "<count> <archive> <entry>", 3,
     "names the entry <count> times through site 2 (the game's call), its end made to\n"
     "return for the loop\n-> namebench count=<d> site=<host|detour> ns=<per naming>",
     CommandNameBench},
    {"soak", "<loaders> <first> <loads> <archive> <replaced> <plain> <archivepath> <patchpath> [<touchpath>]",
     8,
     "the stress run's loads, <loads> in all, by <loaders> threads (1..16): even loads\n"
     "the <replaced> entry, odd ones the <plain> entry, while another thread registers\n"
     "the archive at site 10 again and again (with <touchpath>, every 300 ms, while one\n"
     "more thread makes and deletes that file in turn every 100 ms, for a watched patch\n"
     "folder). All threads end after the first <first> loads, and the handle count and\n"
     "private bytes are taken; again halfway through the rest, and at the end (decimal):\n"
     "-> soak loads=<d> patch=<d> archive=<d> wrong=<d> failures=<d> registrations=<d>\n"
     "   registrationsfirst=<d> handlesfirst=<d> handlesmiddle=<d> handlesend=<d>\n"
     "   privatefirst=<d> privatemiddle=<d> privateend=<d> ms=<d> touches=<d>\n"
     "(patch: read whole from the patch file with its size; archive: whole from the\n"
     "archive with the entry's size; wrong: anything else).",
     CommandSoak},
    {"dispatchbench", "<count> [previous]", 1,
     "calls the job dispatch site <count> times with a job that is no file read\n"
     "(0x4D1C00), its end made to return for the loop; with \"previous\" and the library\n"
     "loaded, the site calls the detour's previous form (kept in the host as the\n"
     "baseline) for this command\n-> dispatchbench count=<d> site=<host|detour|previous> ns=<per call>",
     CommandDispatchBench},
    {"startup", "", 0,
     "whether korvalin.dll was already in the process when main began\n-> startup korvalin=<0|1>",
     CommandStartup},
    {"filter", "", 0,
     "sets the program's unhandled-exception filter again, through its import, to a\n"
     "second one (filter=late)\n"
     "-> filter previous=<start|late|other|none>  (the filter that\n"
     "SetUnhandledExceptionFilter handed back)",
     CommandFilter},
    {"handled", "", 0,
     "raises exception E0000001 under a frame handler of the program's own, which\n"
     "takes it and goes on\n"
     "-> handled code=E0000001 count=<decimal>  (how many the handler took so far)",
     CommandHandled},
    {"exit", "<decimal>", 1, "ends the program at once with that exit code", CommandExit},
    {"systemcalls", "", 0,
     "only in synthhost-imports.exe, the build that imports one function from each of\n"
     "dinput8.dll, d3d9.dll, dsound.dll, winmm.dll and version.dll: calls each, and the\n"
     "system DLL's own, and prints one line per DLL (see system_imports.cpp)\n"
     "-> systemcall dll=<name> result=XXXXXXXX system=XXXXXXXX module=<path>",
     CommandSystemCalls},
    {"help", "", 0, "prints this manual", CommandHelp},
};

// The manual: each command with its arguments, then its lines indented.
void CommandHelp(const CommandLine&) {
  for (const Command& command : kCommands) {
    std::string text = std::string("  ") + command.name;
    if (*command.arguments != '\0') text += std::string(" ") + command.arguments;
    text += "\n      ";
    for (const char* p = command.manual; *p != '\0'; ++p) {
      if (*p == '\n') {
        text += "\n      ";
      } else {
        text += *p;
      }
    }
    PrintLong(text);
  }
}

void Execute(const std::string& line) {
  CommandLine command{Words(line), line};
  if (command.words.empty() || command.words[0][0] == '#') return;
  for (const Command& row : kCommands) {
    if (command.words[0] != row.name) continue;
    if (command.words.size() < static_cast<size_t>(row.required) + 1) {
      Fail(std::string("usage: ") + row.name + (*row.arguments != '\0' ? " " : "") + row.arguments);
    }
    row.handler(command);
    return;
  }
  Fail("unknown command '" + command.words[0] + "'");
}

// All of standard input, read before the first command runs, so that a
// writer that sends every command before reading the output never blocks.
std::vector<std::string> ReadAllLines(HANDLE in) {
  std::string all;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(in, buf, sizeof(buf), &n, nullptr) && n > 0) all.append(buf, n);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace
}  // namespace synth

int main(int argc, char** argv) {
  synth::LibraryAtStart() = GetModuleHandleA("korvalin.dll") != nullptr;
  synth::Output();  // taken before the library can change it
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  SetUnhandledExceptionFilter(synth::OnCrash);
  std::string error;
  if (!synth::HostImageReady(&error)) synth::Fail(error);
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) synth::Execute(argv[i]);
  } else {
    for (const std::string& line : synth::ReadAllLines(in)) synth::Execute(line);
  }
  synth::Print("end");
  return 0;
}
