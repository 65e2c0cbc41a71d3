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
//   load                       LoadLibraryA("<this program's folder>\korvalin.dll")
//                              -> load ok base=XXXXXXXX | load fail error=<decimal>
//   run <site> [eax=V] [ecx=V] [edx=V] [ebx=V] [ebp=V] [esi=V] [edi=V]
//       [flags=V] [push=V]...  enter a site with those registers (others get
//                              the defaults of synth_layout.h), EFLAGS =
//                              0x202 | (flags & 0xCD5), and the push= values
//                              pushed in order (the last on top of the stack);
//                              runs until a capture point:
//                              -> run site=<site> eax=.. ecx=.. edx=.. ebx=.. esp=..
//                                 ebp=.. esi=.. edi=.. eflags=.. espin=..
//                              -> stack espin=.. before=<hex> after=<hex>
//                              (espin: ESP at entry; before/after: the 128 bytes
//                              from espin-0x40, before the entry and at the
//                              capture point). <site> is 1..10 (the archive
//                              sites in the game's order), 11 (name lookup), a
//                              name (jobdispatch entrycall entryregister
//                              eventcreate eventclose requestsize tablesize
//                              tablesizerepeat limitstore archiveopen
//                              namelookup) or @V for any code address (push
//                              0x4D0000, the capture point, as a return address
//                              to run a routine). The registers also stay at
//                              0x1900000 (see synth_layout.h).
//   callprobe <addr>           makes the 5-byte call (E8) at <addr>, in any
//                              module, go through a probe that records the
//                              flags at the call (at 0x1900210, +1 at
//                              0x1900214) and goes on to the call's target; a
//                              call probed before gets its target back first;
//                              0 probes nothing
//                              -> callprobe addr=XXXXXXXX target=XXXXXXXX
//   dump <addr> <len>          -> dump addr=XXXXXXXX bytes=<hex>     (len <= 65536)
//   peek <addr>                -> peek addr=XXXXXXXX value=XXXXXXXX  (32-bit word)
//   text <addr>                -> text addr=XXXXXXXX value=<text>    (zero-terminated,
//                              at most 1024 bytes; \ and bytes outside 0x20..0x7E
//                              written as \\ and \xNN)
//   poke <addr> <hexbytes>     write bytes, e.g. poke 0x1800000 E9FBEFFFFF
//   poked <addr> V [V...]      write 32-bit words from addr on
//   pokes <addr> <text>        write the rest of the line and a zero byte
//   fill <addr> <len> <byte>   memset
//                              -> poke addr=XXXXXXXX len=<decimal>   (all four)
//   open <store> <path>        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ,
//                              OPEN_EXISTING), synchronous; the handle is
//                              stored at <store>   -> open handle=XXXXXXXX
//   event <store>              CreateEventA(0, TRUE, FALSE, 0) through this
//                              program's import  -> event handle=XXXXXXXX
//   close <handle>             CloseHandle          -> close result=<0|1>
//   delete <path>              DeleteFileA          -> delete result=<0|1>
//   move <from> <to>           MoveFileExA, replacing an existing <to> (paths
//                              without blanks)  -> move result=<0|1> error=<decimal>
//   mkdir <path>               CreateDirectoryA     -> mkdir result=<0|1>
//   handles                    how many handle values from 4 to 0xFFFC are open in
//                              this process (GetHandleInformation succeeds)
//                              -> handles count=<decimal>
//   proc <store> <dll> <name>  GetProcAddress (#<decimal> for an ordinal) of the
//                              module <dll> (a name or a full path)
//                                                   -> proc name=<name> address=XXXXXXXX
//   qpc                        QueryPerformanceCounter through this program's
//                              import and through GetProcAddress
//                              -> qpc direct=<decimal> host=<decimal> direct2=<decimal>
//                              (read in that order)
//   import <dll> <function>    this program's import entry for the function
//                              -> import function=<name> descriptor=<decimal index of
//                                 the first descriptor of dll> slot=XXXXXXXX
//                                 value=XXXXXXXX real=XXXXXXXX  (slot=00000000 if absent)
//   snapshot                   copies the game's range [0x4D0000, 0x1A00000) and
//                              this program's import tables (descriptors, name
//                              tables and slots) aside
//                              -> snapshot bytes=<decimal>
//   compare                    compares them byte for byte with the snapshot
//                              -> compare differ=<decimal> first=XXXXXXXX
//                                 (first: the first differing address, 0 if none)
//   protect <addr>             VirtualQuery  -> protect addr=XXXXXXXX value=XXXXXXXX
//   echo <text>                -> echo <text>
//   sleep <ms>                 Sleep                -> sleep ms=<decimal>
//   free                       FreeLibrary on the library of the last `load`
//                              -> free result=<0|1> loaded=<0|1>  (loaded: whether
//                                 korvalin.dll is still in the process after it)
//   fpucw [V]                  when V is given: clears this thread's x87 exception
//                              flags and sets its control word to V (16 bits)
//                              -> fpucw value=XXXX status=XXXX (the control
//                                 word in force and the status word)
//   fakecounter <decimal>      makes QueryPerformanceCounter itself (the
//                              function every import of it leads to) store that
//                              64-bit count and return TRUE, from now on
//                              -> fakecounter value=<decimal>
//   spin <site> [reg=V]... [flags=V]
//                              a second thread runs the site again and again,
//                              as `run` would (no push=), until `spinstop`;
//                              returns once the thread has run it once. No
//                              `run` may be given meanwhile (the runner is one).
//                              -> spin started
//   spinstop                   lets the thread run the site 1000 more times,
//                              then stops and waits for it
//                              -> spinstop runs=<decimal> ecx=XXXXXXXX:<decimal>,...
//                                 (each ECX value seen at the capture point, with
//                                 how often, in the order first seen)
//   stress <seconds> <loaders> <maxloads> <archive> <entry> <archivepath> <patchpath>
//                              whole loads of one archive entry on <loaders>
//                              threads (1..16, each at most <maxloads> loads)
//                              while another thread registers the archive at
//                              site 10 again and again, and a third reads the
//                              process's current folder, for at most <seconds>.
//                              The paths are addresses of texts (see pokes).
//                              A load runs site 2, 6, 7, 8, 4, then site 1 in
//                              pieces of 2048 bytes from the archive file at the
//                              entry's position (the request's own handle),
//                              then 5; its bytes are then compared with the
//                              patch file and with the archive at the entry:
//                              -> stress loads=<d> patch=<d> archive=<d> mixed=<d>
//                                 other=<d> badsize=<d> registrations=<d> failures=<d>
//                                 crossed=<d> cwdreads=<d> cwdchanges=<d>
//                              (patch/archive: every byte the patch file's /
//                              the archive's; mixed: each byte one of the two;
//                              other: some byte neither; badsize: a size handed
//                              out that is neither the patch file's nor the
//                              entry's; crossed: read from the archive with a
//                              size that is not the entry's; cwdreads: reads of
//                              the current folder; cwdchanges: reads that found
//                              it changed; decimal counts).
//                              run must not be used
//                              by other threads meanwhile.
//   namebench <count> <archive> <entry>
//                              names the entry <count> times through site 2 (the
//                              game's call), its end made to return for the loop
//                              -> namebench count=<d> site=<host|detour> ns=<per naming>
//   soak <loaders> <first> <loads> <archive> <replaced> <plain> <archivepath> <patchpath>
//        [<touchpath>]         the stress run's loads, <loads> in all, by
//                              <loaders> threads (1..16): even loads the
//                              <replaced> entry, odd ones the <plain> entry,
//                              while another thread registers the archive at
//                              site 10 again and again (with <touchpath>, every
//                              300 ms, while one more thread makes and deletes
//                              that file in turn every 100 ms, for a watched
//                              patch folder). All
//                              threads end after
//                              the first <first> loads, and the handle count
//                              and private bytes are taken; again halfway
//                              through the rest, and at the end (decimal):
//                              -> soak loads=<d> patch=<d> archive=<d> wrong=<d>
//                                 failures=<d> registrations=<d>
//                                 registrationsfirst=<d> handlesfirst=<d>
//                                 handlesmiddle=<d> handlesend=<d>
//                                 privatefirst=<d> privatemiddle=<d>
//                                 privateend=<d> ms=<d> touches=<d>
//                              (patch: read whole from the patch file with its
//                              size; archive: whole from the archive with the
//                              entry's size; wrong: anything else).
//   dispatchbench <count> [previous]
//                              calls the job dispatch site <count> times with
//                              a job that is no file read (0x4D1C00), its end
//                              made to return for the loop; with "previous"
//                              and the library loaded, the site calls the
//                              detour's previous form (kept in the host as
//                              the baseline) for this command
//                              -> dispatchbench count=<d>
//                                 site=<host|detour|previous> ns=<per call>
//   startup                    whether korvalin.dll was already in the process
//                              when main began  -> startup korvalin=<0|1>
//   filter                     sets the program's unhandled-exception filter again,
//                              through its import, to a second one (filter=late)
//                              -> filter previous=<start|late|other|none> (the
//                                 filter that SetUnhandledExceptionFilter handed back)
//   handled                    raises exception E0000001 under a frame handler of
//                              the program's own, which takes it and goes on
//                              -> handled code=E0000001 count=<decimal> (how many
//                                 the handler took so far)
//   exit <decimal>             ends the program at once with that exit code
//   systemcalls                only in synthhost-imports.exe, the build that
//                              imports one function from each of dinput8.dll,
//                              d3d9.dll, dsound.dll, winmm.dll and version.dll:
//                              calls each, and the system DLL's own, and prints
//                              one line per DLL (see system_imports.cpp)
//                              -> systemcall dll=<name> result=XXXXXXXX
//                                 system=XXXXXXXX module=<path>
//
// Example (name lookup, unpatched, then after loading the library):
//   synthhost.exe "run 11 eax=12" "text [0x1900004]" load "run 11 eax=12"
#include <windows.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/little_endian.h"
#include "host/host_image.h"
#include "host/load_commands.h"
#include "host/synth_internal.h"
#include "host/synth_layout.h"
#ifdef KORVALIN_SYNTH_SYSTEM_IMPORTS
#include "host/system_imports.h"
#endif

extern "C" {
void CallProbeAsm() __asm__("korv_call_probe");
extern uint32_t ProbedTarget __asm__("korv_probe_target");
}

namespace synth {

bool ProbeCall(uintptr_t call) {
  static uintptr_t probed = 0;
  auto setTarget = [](uintptr_t at, uint32_t target) {
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(at), 5, PAGE_EXECUTE_READWRITE, &old);
    const uint32_t displacement = target - static_cast<uint32_t>(at + 5);
    std::memcpy(reinterpret_cast<uint8_t*>(at) + 1, &displacement, 4);
    VirtualProtect(reinterpret_cast<void*>(at), 5, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), 5);
  };
  if (call != 0 && *reinterpret_cast<const uint8_t*>(call) != 0xE8) return false;
  if (probed != 0) setTarget(probed, ProbedTarget);
  probed = 0;
  ProbedTarget = 0;
  if (call == 0) return true;
  uint32_t displacement = 0;
  std::memcpy(&displacement, reinterpret_cast<const uint8_t*>(call) + 1, 4);
  ProbedTarget = static_cast<uint32_t>(call + 5) + displacement;
  setTarget(call, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&CallProbeAsm)));
  probed = call;
  return true;
}

}  // namespace synth

namespace {

bool libraryAtStart = false;

// The standard output handle, taken once at start-up: output goes straight to
// it, so that a library reopening the C streams cannot take it away.
HANDLE Output() {
  static const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output;
}

void Print(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof(line) - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof(line)) - 2) n = sizeof(line) - 2;
  line[n++] = '\n';
  DWORD written = 0;
  WriteFile(Output(), line, n, &written, nullptr);
}

void PrintLong(const std::string& text) {
  std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(Output(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

[[noreturn]] void Fail(const std::string& message) {
  PrintLong("error " + message);
  ExitProcess(1);
}

// The program's unhandled-exception filters: the one main sets at start and
// the one the `filter` command sets. Each ends the process itself, as crash
// reporters often do.
[[noreturn]] void ReportCrash(const EXCEPTION_POINTERS* info, const char* filter) {
  Print("crash code=%08lX address=%08lX filter=%s", info->ExceptionRecord->ExceptionCode,
        static_cast<unsigned long>(
            reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress)),
        filter);
  ExitProcess(3);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) { ReportCrash(info, "start"); }
LONG WINAPI OnLateCrash(EXCEPTION_POINTERS* info) { ReportCrash(info, "late"); }

const char* FilterName(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  if (filter == nullptr) return "none";
  if (filter == &OnCrash) return "start";
  if (filter == &OnLateCrash) return "late";
  return "other";
}

// ---- handled ------------------------------------------------------------------

constexpr DWORD kHandledCode = 0xE0000001;
volatile LONG handledCount = 0;

// A frame handler of the program's own: takes kHandledCode and goes on after
// the raise.
extern "C" __attribute__((used)) EXCEPTION_DISPOSITION __cdecl HandledFrameHandler(
    EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
  if (record->ExceptionCode != kHandledCode) return ExceptionContinueSearch;
  InterlockedIncrement(&handledCount);
  return ExceptionContinueExecution;
}

// Raises kHandledCode (continuable) with HandledFrameHandler on the thread's
// chain of frame handlers, as a game's __try/__except would have it.
extern "C" __attribute__((naked)) void RaiseHandled() {
  asm(".intel_syntax noprefix\n\t"
      "push offset _HandledFrameHandler\n\t"
      "push dword ptr fs:[0]\n\t"
      "mov dword ptr fs:[0], esp\n\t"
      "push 0\n\t"
      "push 0\n\t"
      "push 0\n\t"
      "push 0xE0000001\n\t"
      "call dword ptr [__imp__RaiseException@16]\n\t"
      "mov eax, dword ptr [esp]\n\t"
      "mov dword ptr fs:[0], eax\n\t"
      "add esp, 8\n\t"
      "ret\n\t"
      ".att_syntax prefix\n\t");
}

// ---- Values --------------------------------------------------------------

struct Parser {
  const char* p;
  const std::string& whole;

  [[noreturn]] void Bad() { Fail("bad value '" + whole + "'"); }

  uint32_t Term() {
    if (*p == '[') {
      ++p;
      uint32_t address = Expr();
      if (*p != ']') Bad();
      ++p;
      uint32_t value = 0;
      std::memcpy(&value, reinterpret_cast<void*>(static_cast<uintptr_t>(address)), 4);
      return value;
    }
    bool negative = false;
    if (*p == '-') {
      negative = true;
      ++p;
    }
    char* end = nullptr;
    unsigned long long v;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      v = std::strtoull(p + 2, &end, 16);
      if (end == p + 2) Bad();
    } else {
      v = std::strtoull(p, &end, 10);
      if (end == p) Bad();
    }
    p = end;
    uint32_t value = static_cast<uint32_t>(v);
    return negative ? 0u - value : value;
  }

  uint32_t Expr() {
    uint32_t value = Term();
    while (*p == '+' || *p == '-') {
      bool add = *p == '+';
      ++p;
      uint32_t t = Term();
      value = add ? value + t : value - t;
    }
    return value;
  }
};

uint32_t Value(const std::string& text) {
  Parser parser{text.c_str(), text};
  uint32_t v = parser.Expr();
  if (*parser.p != '\0') parser.Bad();
  return v;
}

void* Ptr(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The text after the first `count` words of the line.
std::string RestAfter(const std::string& line, int count) {
  size_t i = 0;
  for (int w = 0; w < count; ++w) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  }
  if (i < line.size()) ++i;  // the one separating space
  return line.substr(i);
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

void Need(const std::vector<std::string>& w, size_t count, const char* usage) {
  if (w.size() < count) Fail(std::string("usage: ") + usage);
}

std::string ExeFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
  std::string s(path);
  return s.substr(0, s.find_last_of('\\'));
}

// ---- Commands ----------------------------------------------------------------

HMODULE library = nullptr;

void CommandLoad() {
  std::string path = ExeFolder() + "\\korvalin.dll";
  HMODULE module = LoadLibraryA(path.c_str());
  if (module != nullptr) library = module;
  if (module == nullptr) {
    Print("load fail error=%lu", GetLastError());
  } else {
    Print("load ok base=%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
  }
}

uintptr_t SiteAddress(const std::string& token) {
  if (!token.empty() && token[0] == '@') return Value(token.substr(1));
  for (int n = 1; n <= synth::kSiteCount; ++n) {
    if (token == synth::SiteByNumber(n).name || token == std::to_string(n)) {
      return synth::SiteByNumber(n).start;
    }
  }
  Fail("unknown site '" + token + "'");
}

// The registers, flags and (when `pushes` allows) stack arguments of a `run`
// or `spin` command, from its third word on; unnamed registers get the defaults.
synth::RunInput ParseRunInput(const std::vector<std::string>& w, bool pushes) {
  synth::RunInput in = {};
  in.eax = synth::kDefaultEax;
  in.ecx = synth::kDefaultEcx;
  in.edx = synth::kDefaultEdx;
  in.ebx = synth::kDefaultEbx;
  in.ebp = synth::kDefaultEbp;
  in.esi = synth::kDefaultEsi;
  in.edi = synth::kDefaultEdi;
  in.eflags = 0;
  struct Reg {
    const char* name;
    uint32_t* field;
  } regs[] = {{"eax", &in.eax}, {"ecx", &in.ecx}, {"edx", &in.edx}, {"ebx", &in.ebx},
              {"ebp", &in.ebp}, {"esi", &in.esi}, {"edi", &in.edi}, {"flags", &in.eflags}};
  for (size_t i = 2; i < w.size(); ++i) {
    size_t eq = w[i].find('=');
    if (eq == std::string::npos) Fail("bad argument '" + w[i] + "'");
    std::string key = w[i].substr(0, eq);
    uint32_t value = Value(w[i].substr(eq + 1));
    if (key == "push" && pushes) {
      if (in.argCount >= 64) Fail("too many push= values (64 at most)");
      in.args[in.argCount++] = value;
      continue;
    }
    bool known = false;
    for (Reg& r : regs) {
      if (key == r.name) {
        *r.field = value;
        known = true;
      }
    }
    if (!known) Fail("unknown register '" + key + "'");
  }
  return in;
}

void CommandRun(const std::vector<std::string>& w) {
  Need(w, 2, "run <site> [reg=V]... [flags=V] [push=V]...");
  uintptr_t address = SiteAddress(w[1]);
  synth::RunInput in = ParseRunInput(w, true);
  synth::RunAt(address, in);
  auto cap = [](uint32_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, Ptr(synth::kCapture + offset), 4);
    return static_cast<unsigned>(v);
  };
  Print("run site=%s eax=%08X ecx=%08X edx=%08X ebx=%08X esp=%08X ebp=%08X esi=%08X edi=%08X "
        "eflags=%08X espin=%08X",
        w[1].c_str(), cap(synth::kCapEax), cap(synth::kCapEcx), cap(synth::kCapEdx),
        cap(synth::kCapEbx), cap(synth::kCapEsp), cap(synth::kCapEbp), cap(synth::kCapEsi),
        cap(synth::kCapEdi), cap(synth::kCapEflags), cap(synth::kCapEspIn));
  char head[64];
  std::snprintf(head, sizeof(head), "stack espin=%08X before=", cap(synth::kCapEspIn));
  PrintLong(head + Hex(static_cast<uint8_t*>(Ptr(synth::kStackBefore)), synth::kStackWindow) +
            " after=" + Hex(static_cast<uint8_t*>(Ptr(synth::kStackAfter)), synth::kStackWindow));
}

void CommandDump(const std::vector<std::string>& w) {
  Need(w, 3, "dump <addr> <len>");
  uint32_t address = Value(w[1]), length = Value(w[2]);
  if (length > 65536) Fail("dump: at most 65536 bytes");
  char head[64];
  std::snprintf(head, sizeof(head), "dump addr=%08X bytes=", address);
  PrintLong(head + Hex(static_cast<uint8_t*>(Ptr(address)), length));
}

void CommandText(const std::vector<std::string>& w) {
  Need(w, 2, "text <addr>");
  uint32_t address = Value(w[1]);
  const auto* p = static_cast<const unsigned char*>(Ptr(address));
  std::string value;
  for (size_t i = 0; i < 1024 && p[i] != 0; ++i) {
    if (p[i] == '\\') {
      value += "\\\\";
    } else if (p[i] >= 0x20 && p[i] <= 0x7E) {
      value += static_cast<char>(p[i]);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof(esc), "\\x%02X", p[i]);
      value += esc;
    }
  }
  char head[64];
  std::snprintf(head, sizeof(head), "text addr=%08X value=", address);
  PrintLong(head + value);
}

void CommandPoke(const std::vector<std::string>& w, const std::string& line) {
  const std::string& name = w[0];
  Need(w, 3, "poke|poked|pokes|fill <addr> ...");
  uint32_t address = Value(w[1]);
  size_t length = 0;
  if (name == "poke") {
    const std::string& hex = w[2];
    if (hex.size() % 2 != 0) Fail("poke: odd number of hex digits");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
      char* end = nullptr;
      std::string pair = hex.substr(i, 2);
      unsigned long b = std::strtoul(pair.c_str(), &end, 16);
      if (*end != '\0') Fail("poke: bad hex '" + hex + "'");
      bytes.push_back(static_cast<uint8_t>(b));
    }
    std::memcpy(Ptr(address), bytes.data(), bytes.size());
    length = bytes.size();
  } else if (name == "poked") {
    for (size_t i = 2; i < w.size(); ++i) {
      uint32_t v = Value(w[i]);
      std::memcpy(Ptr(address + 4 * (i - 2)), &v, 4);
    }
    length = 4 * (w.size() - 2);
  } else if (name == "pokes") {
    std::string text = RestAfter(line, 2);
    std::memcpy(Ptr(address), text.c_str(), text.size() + 1);
    length = text.size() + 1;
  } else {  // fill
    Need(w, 4, "fill <addr> <len> <byte>");
    length = Value(w[2]);
    std::memset(Ptr(address), static_cast<int>(Value(w[3]) & 0xFF), length);
  }
  Print("poke addr=%08X len=%u", address, static_cast<unsigned>(length));
}

void Store(uint32_t address, uint32_t value) { WriteLe32(static_cast<uint8_t*>(Ptr(address)), value); }

// One call of QueryPerformanceCounter through this program's import entry;
// kept out of line so that each call reads the entry afresh.
__attribute__((noinline)) long long CounterThroughImport() {
  LARGE_INTEGER count = {};
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

__attribute__((noinline)) HANDLE EventThroughImport() {
  return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void CommandQpc() {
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

void CommandImport(const std::vector<std::string>& w) {
  Need(w, 3, "import <dll> <function>");
  const uintptr_t base = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  uintptr_t real = reinterpret_cast<uintptr_t>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(w[1].c_str()), w[2].c_str())));
  int index = 0;
  uintptr_t slot = 0;
  int found = -1;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
       ++d, ++index) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), w[1].c_str()) != 0) continue;
    found = index;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<uintptr_t*>(base + d->FirstThunk);
    for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
      if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), w[2].c_str()) == 0) {
        slot = reinterpret_cast<uintptr_t>(&slots[i]);
      }
    }
    break;  // the first descriptor of the library only
  }
  unsigned value = slot ? static_cast<unsigned>(*reinterpret_cast<uintptr_t*>(slot)) : 0;
  Print("import function=%s descriptor=%d slot=%08X value=%08X real=%08X", w[2].c_str(), found,
        static_cast<unsigned>(slot), value, static_cast<unsigned>(real));
}

// ---- snapshot, compare ----------------------------------------------------------

// The memory a snapshot covers: the game's range, then every import table
// range of this program, in the order of the import directory.
std::vector<std::pair<uintptr_t, size_t>> SnapshotRanges() {
  std::vector<std::pair<uintptr_t, size_t>> ranges;
  ranges.push_back({synth::kHostFirst, synth::kHostEnd - synth::kHostFirst});
  const uintptr_t base = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* first = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
  auto* d = first;
  auto table = [&](uint32_t rva) {
    if (rva == 0) return;
    auto* entries = reinterpret_cast<uint32_t*>(base + rva);
    size_t n = 0;
    while (entries[n] != 0) ++n;
    ranges.push_back({reinterpret_cast<uintptr_t>(entries), 4 * (n + 1)});
  };
  for (; d->Name != 0; ++d) {
    table(d->OriginalFirstThunk);
    table(d->FirstThunk);
  }
  ranges.push_back({reinterpret_cast<uintptr_t>(first),
                    sizeof(IMAGE_IMPORT_DESCRIPTOR) * static_cast<size_t>(d - first + 1)});
  return ranges;
}

std::vector<uint8_t> snapshot;

void CommandSnapshot() {
  snapshot.clear();
  for (const auto& range : SnapshotRanges()) {
    const auto* bytes = static_cast<const uint8_t*>(Ptr(static_cast<uint32_t>(range.first)));
    snapshot.insert(snapshot.end(), bytes, bytes + range.second);
  }
  Print("snapshot bytes=%u", static_cast<unsigned>(snapshot.size()));
}

void CommandCompare() {
  if (snapshot.empty()) Fail("compare: no snapshot");
  size_t offset = 0, differ = 0;
  uintptr_t firstDiffering = 0;
  for (const auto& range : SnapshotRanges()) {
    const auto* bytes = static_cast<const uint8_t*>(Ptr(static_cast<uint32_t>(range.first)));
    for (size_t i = 0; i < range.second; ++i, ++offset) {
      if (offset < snapshot.size() && bytes[i] == snapshot[offset]) continue;
      if (differ++ == 0) firstDiffering = range.first + i;
    }
  }
  Print("compare differ=%u first=%08X", static_cast<unsigned>(differ),
        static_cast<unsigned>(firstDiffering));
}

// ---- free, fpucw, fakecounter, spin ---------------------------------------------

void CommandFree() {
  BOOL result = FreeLibrary(library);
  bool loaded = GetModuleHandleA("korvalin.dll") != nullptr;
  Print("free result=%d loaded=%d", result ? 1 : 0, loaded ? 1 : 0);
}

void CommandFpuControlWord(const std::vector<std::string>& w) {
  if (w.size() > 1) {
    uint16_t wanted = static_cast<uint16_t>(Value(w[1]));
    // No flag is left for an unmasked exception to be raised on.
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(wanted));
  }
  uint16_t now = 0, status = 0;
  __asm__ volatile("fnstcw %0\n\tfnstsw %1" : "=m"(now), "=m"(status));
  Print("fpucw value=%04X status=%04X", static_cast<unsigned>(now), static_cast<unsigned>(status));
}

volatile long long fakeCount = 0;

extern "C" __attribute__((force_align_arg_pointer)) BOOL WINAPI FakeCounter(LARGE_INTEGER* count) {
  count->QuadPart = fakeCount;
  return TRUE;
}

void CommandFakeCounter(const std::vector<std::string>& w) {
  Need(w, 2, "fakecounter <decimal>");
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

struct Spin {
  HANDLE thread = nullptr;
  volatile LONG stop = 0;
  volatile LONG runs = 0;
  uintptr_t address = 0;
  synth::RunInput input = {};
  std::vector<std::pair<uint32_t, unsigned>> seen;  // only the thread writes it
};
Spin spin;

DWORD WINAPI SpinThread(void*) {
  while (!spin.stop) {
    synth::RunAt(spin.address, spin.input);
    uint32_t ecx = 0;
    std::memcpy(&ecx, Ptr(synth::kCapture + synth::kCapEcx), 4);
    bool known = false;
    for (auto& entry : spin.seen) {
      if (entry.first == ecx) {
        ++entry.second;
        known = true;
      }
    }
    if (!known && spin.seen.size() < 16) spin.seen.push_back({ecx, 1});
    InterlockedIncrement(&spin.runs);
  }
  return 0;
}

void CommandSpin(const std::vector<std::string>& w) {
  Need(w, 2, "spin <site> [reg=V]... [flags=V]");
  if (spin.thread != nullptr) Fail("spin: already spinning");
  spin.address = SiteAddress(w[1]);
  spin.input = ParseRunInput(w, false);
  spin.stop = 0;
  spin.runs = 0;
  spin.seen.clear();
  spin.thread = CreateThread(nullptr, 0, SpinThread, nullptr, 0, nullptr);
  if (spin.thread == nullptr) Fail("spin: CreateThread");
  for (int waited = 0; spin.runs == 0; ++waited) {
    if (waited > 30000) Fail("spin: the thread did not run the site");
    Sleep(1);
  }
  Print("spin started");
}

void CommandSpinStop() {
  if (spin.thread == nullptr) Fail("spinstop: not spinning");
  // A thousand more runs first, so that the thread has run the site also
  // after whatever the commands before did to it.
  const LONG from = spin.runs;
  for (int waited = 0; spin.runs - from < 1000; ++waited) {
    if (waited > 30000) Fail("spinstop: the thread stopped running the site");
    Sleep(1);
  }
  spin.stop = 1;
  if (WaitForSingleObject(spin.thread, 60000) != WAIT_OBJECT_0) Fail("spinstop: thread hangs");
  CloseHandle(spin.thread);
  spin.thread = nullptr;
  std::string values;
  for (const auto& entry : spin.seen) {
    char item[32];
    std::snprintf(item, sizeof(item), "%s%08X:%u", values.empty() ? "" : ",",
                  static_cast<unsigned>(entry.first), entry.second);
    values += item;
  }
  Print("spinstop runs=%ld ecx=%s", static_cast<long>(spin.runs), values.c_str());
}

void Execute(const std::string& line) {
  std::vector<std::string> w = Words(line);
  if (w.empty() || w[0][0] == '#') return;
  const std::string& c = w[0];
  if (c == "load") {
    CommandLoad();
  } else if (c == "run") {
    CommandRun(w);
  } else if (c == "dump") {
    CommandDump(w);
  } else if (c == "peek") {
    Need(w, 2, "peek <addr>");
    uint32_t address = Value(w[1]), value = 0;
    std::memcpy(&value, Ptr(address), 4);
    Print("peek addr=%08X value=%08X", address, value);
  } else if (c == "text") {
    CommandText(w);
  } else if (c == "callprobe") {
    Need(w, 2, "callprobe <addr>");
    const uint32_t call = Value(w[1]);
    if (!synth::ProbeCall(call)) Fail("callprobe: no call (E8) at " + w[1]);
    Print("callprobe addr=%08X target=%08X", call, static_cast<uint32_t>(ProbedTarget));
  } else if (c == "poke" || c == "poked" || c == "pokes" || c == "fill") {
    CommandPoke(w, line);
  } else if (c == "open") {
    Need(w, 3, "open <store> <path>");
    std::string path = RestAfter(line, 2);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
    Store(Value(w[1]), v);
    Print("open handle=%08X", v);
  } else if (c == "event") {
    Need(w, 2, "event <store>");
    uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(EventThroughImport()));
    Store(Value(w[1]), v);
    Print("event handle=%08X", v);
  } else if (c == "close") {
    Need(w, 2, "close <handle>");
    Print("close result=%d", CloseHandle(Ptr(Value(w[1]))) ? 1 : 0);
  } else if (c == "delete") {
    Need(w, 2, "delete <path>");
    Print("delete result=%d", DeleteFileA(RestAfter(line, 1).c_str()) ? 1 : 0);
  } else if (c == "move") {
    Need(w, 3, "move <from> <to>");
    const BOOL moved = MoveFileExA(w[1].c_str(), w[2].c_str(), MOVEFILE_REPLACE_EXISTING);
    Print("move result=%d error=%lu", moved ? 1 : 0, moved ? 0ul : GetLastError());
  } else if (c == "mkdir") {
    Need(w, 2, "mkdir <path>");
    Print("mkdir result=%d", CreateDirectoryA(RestAfter(line, 1).c_str(), nullptr) ? 1 : 0);
  } else if (c == "handles") {
    Print("handles count=%lu", static_cast<unsigned long>(synth::CountOpenHandles()));
  } else if (c == "proc") {
    Need(w, 4, "proc <store> <dll> <name>");
    // #<decimal> names an export by its ordinal.
    LPCSTR name = w[3][0] == '#' ? reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(
                                       std::strtoul(w[3].c_str() + 1, nullptr, 10)))
                                 : w[3].c_str();
    uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(w[2].c_str()), name))));
    Store(Value(w[1]), v);
    Print("proc name=%s address=%08X", w[3].c_str(), v);
  } else if (c == "qpc") {
    CommandQpc();
  } else if (c == "import") {
    CommandImport(w);
  } else if (c == "snapshot") {
    CommandSnapshot();
  } else if (c == "compare") {
    CommandCompare();
  } else if (c == "protect") {
    Need(w, 2, "protect <addr>");
    MEMORY_BASIC_INFORMATION info = {};
    uint32_t address = Value(w[1]);
    VirtualQuery(Ptr(address), &info, sizeof(info));
    Print("protect addr=%08X value=%08lX", address, info.Protect);
  } else if (c == "sleep") {
    Need(w, 2, "sleep <ms>");
    const uint32_t ms = Value(w[1]);
    Sleep(ms);
    Print("sleep ms=%u", ms);
  } else if (c == "stress") {
    Need(w, 8, "stress <seconds> <loaders> <maxloads> <archive> <entry> <archivepath> <patchpath>");
    synth::StressInput in;
    in.seconds = Value(w[1]);
    in.loaders = Value(w[2]);
    in.maxLoads = Value(w[3]);
    in.archive = static_cast<int32_t>(Value(w[4]));
    in.entry = static_cast<int32_t>(Value(w[5]));
    in.archivePath = static_cast<const char*>(Ptr(Value(w[6])));
    in.patchPath = static_cast<const char*>(Ptr(Value(w[7])));
    std::string result = synth::RunStress(in);
    if (result.compare(0, 6, "error ") == 0) Fail(result.substr(6));
    PrintLong(result);
  } else if (c == "namebench") {
    Need(w, 4, "namebench <count> <archive> <entry>");
    PrintLong(synth::RunNamingBench(Value(w[1]), Value(w[2]), Value(w[3])));
  } else if (c == "soak") {
    Need(w, 9,
         "soak <loaders> <first> <loads> <archive> <replaced> <plain> <archivepath> <patchpath> "
         "[<touchpath>]");
    synth::SoakInput in;
    in.loaders = Value(w[1]);
    in.firstLoads = Value(w[2]);
    in.loads = Value(w[3]);
    in.archive = static_cast<int32_t>(Value(w[4]));
    in.replaced = static_cast<int32_t>(Value(w[5]));
    in.plain = static_cast<int32_t>(Value(w[6]));
    in.archivePath = static_cast<const char*>(Ptr(Value(w[7])));
    in.patchPath = static_cast<const char*>(Ptr(Value(w[8])));
    if (w.size() > 9) in.touchPath = static_cast<const char*>(Ptr(Value(w[9])));
    std::string result = synth::RunSoak(in);
    if (result.compare(0, 6, "error ") == 0) Fail(result.substr(6));
    PrintLong(result);
  } else if (c == "dispatchbench") {
    Need(w, 2, "dispatchbench <count> [previous]");
    PrintLong(synth::RunDispatchBench(Value(w[1]), w.size() > 2 && w[2] == "previous"));
  } else if (c == "startup") {
    Print("startup korvalin=%d", libraryAtStart ? 1 : 0);
  } else if (c == "systemcalls") {
#ifdef KORVALIN_SYNTH_SYSTEM_IMPORTS
    for (const synth::SystemCall& call : synth::CallSystemImports()) {
      Print("systemcall dll=%s result=%08X system=%08X module=%s", call.dll,
            static_cast<unsigned>(call.result), static_cast<unsigned>(call.system),
            call.module.c_str());
    }
#else
    Fail("systemcalls: this build imports no system DLL; synthhost-imports.exe does");
#endif
  } else if (c == "filter") {
    // Through this program's import, as a game sets its filter.
    Print("filter previous=%s", FilterName(SetUnhandledExceptionFilter(OnLateCrash)));
  } else if (c == "handled") {
    RaiseHandled();
    Print("handled code=%08lX count=%ld", kHandledCode, static_cast<long>(handledCount));
  } else if (c == "exit") {
    Need(w, 2, "exit <decimal>");
    ExitProcess(static_cast<UINT>(std::strtoul(w[1].c_str(), nullptr, 10)));
  } else if (c == "echo") {
    PrintLong("echo " + RestAfter(line, 1));
  } else if (c == "free") {
    CommandFree();
  } else if (c == "fpucw") {
    CommandFpuControlWord(w);
  } else if (c == "fakecounter") {
    CommandFakeCounter(w);
  } else if (c == "spin") {
    CommandSpin(w);
  } else if (c == "spinstop") {
    CommandSpinStop();
  } else {
    Fail("unknown command '" + c + "'");
  }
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

int main(int argc, char** argv) {
  libraryAtStart = GetModuleHandleA("korvalin.dll") != nullptr;
  Output();  // taken before the library can change it
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  SetUnhandledExceptionFilter(OnCrash);
  std::string error;
  if (!synth::HostImageReady(&error)) Fail(error);
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) Execute(argv[i]);
  } else {
    for (const std::string& line : ReadAllLines(in)) Execute(line);
  }
  Print("end");
  return 0;
}
