// i386_host_code: the library's 32-bit routines and the synthetic host's code
// sites, run for real as 32-bit code.
//
// korvalin.dll and synthhost.exe are 32-bit Windows programs; where 32-bit
// processes cannot be started, their tests never run, and the routines that
// only exist as 32-bit code (the site runner, the game's instruction bytes,
// StadiumNameDetour, ScaleCount in 32-bit integer arithmetic) would go unchecked. This program
// checks them on any x86 machine: it is a freestanding 32-bit Linux program
// (no C library), run under qemu-i386, built from the same sources as the
// Windows programs:
//   host/site_runner.cpp               the site runner, unchanged
//   host/host_bytes.cpp                the game's bytes and tables, as synthhost lays them out
//   src/stadium/fixed_patches_win.cpp  ApplyFixedPatches and StadiumNameDetour, as in the library
//   src/speed/counter_scale.cpp        ScaleCount and AcceptsSpeedRatio
// It maps the game's range 0x4D0000..0x1A00000 itself, lays out the game's
// bytes there, and
//   1. runs every code site unpatched and checks registers, ESP, the
//      arithmetic flags, the stack window and memory against what the game's
//      instructions do;
//   2. applies the fixed patches and runs the name lookup through the detour;
//   3. runs ScaleCount under several x87 control words (which it must not
//      depend on or change).
// One line per failed check, then "N passed, N failed" (cases); the exit code
// is the number of failed cases (at most 253), 254 when the game's range cannot
// be set up, 255 when a fault or an int3 ended the run.
#include <cstring>

#include "common/little_endian.h"
#include "host/synth_internal.h"
#include "host/synth_layout.h"
#include "i386/freestanding.h"
#include "patch/host_addresses.h"
#include "patch/patch.h"
#include "speed/counter_scale.h"
#include "stadium/fixed_patches.h"

using freestanding::Write;
using freestanding::WriteDecimal;
using freestanding::WriteHex;

namespace {

// ---- Reporting -----------------------------------------------------------------

const char* g_case = "start-up";
uint32_t g_detail = 0;
bool g_hasDetail = false;
bool g_caseFailed = false;
uint32_t g_passed = 0, g_failed = 0;

void WriteCaseName() {
  Write(g_case);
  if (g_hasDetail) {
    Write(" ");
    WriteHex(g_detail);
  }
}

void BeginCase(const char* name) {
  g_case = name;
  g_hasDetail = false;
  g_caseFailed = false;
}
void BeginCase(const char* name, uint32_t detail) {
  BeginCase(name);
  g_detail = detail;
  g_hasDetail = true;
}
void EndCase() {
  if (g_caseFailed) {
    ++g_failed;
  } else {
    ++g_passed;
  }
}

void FailLine(const char* what) {
  g_caseFailed = true;
  Write("FAIL ");
  WriteCaseName();
  Write(": ");
  Write(what);
}

void Expect(const char* what, uint32_t got, uint32_t want) {
  if (got == want) return;
  FailLine(what);
  Write(" = ");
  WriteHex(got);
  Write(", expected ");
  WriteHex(want);
  Write("\n");
}

void Expect64(const char* what, int64_t got, int64_t want) {
  if (got == want) return;
  FailLine(what);
  Write(" = ");
  WriteHex(static_cast<uint32_t>(static_cast<uint64_t>(got) >> 32));
  WriteHex(static_cast<uint32_t>(got));
  Write(", expected ");
  WriteHex(static_cast<uint32_t>(static_cast<uint64_t>(want) >> 32));
  WriteHex(static_cast<uint32_t>(want));
  Write("\n");
}

uint32_t Word(uintptr_t address) { return ReadLe32(reinterpret_cast<const uint8_t*>(address)); }
void PutWord(uintptr_t address, uint32_t value) { WriteLe32(reinterpret_cast<uint8_t*>(address), value); }

// The zero-terminated text at `address`.
void ExpectText(const char* what, uintptr_t address, const char* want) {
  if (address != 0 &&
      std::memcmp(reinterpret_cast<const char*>(address), want, std::strlen(want) + 1) == 0) {
    return;
  }
  FailLine(what);
  Write(" at ");
  WriteHex(static_cast<uint32_t>(address));
  Write(" is not \"");
  Write(want);
  Write("\"\n");
}

void ExpectBytes(const char* what, uintptr_t address, const uint8_t* want, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t got = reinterpret_cast<const uint8_t*>(address)[i];
    if (got != want[i]) {
      FailLine(what);
      Write(": byte ");
      WriteDecimal(static_cast<uint32_t>(i));
      Write(" at ");
      WriteHex(static_cast<uint32_t>(address + i));
      Write(" = ");
      WriteHex(got);
      Write(", expected ");
      WriteHex(want[i]);
      Write("\n");
      return;
    }
  }
}

[[noreturn]] void ReportFault(int signal, uint32_t eip, uint32_t address) {
  Write("FAIL ");
  WriteCaseName();
  Write(": signal ");
  WriteDecimal(static_cast<uint32_t>(signal));
  Write(" at eip ");
  WriteHex(eip);
  Write(", address ");
  WriteHex(address);
  Write("; the run stops here\n");
  WriteDecimal(g_passed);
  Write(" passed, ");
  WriteDecimal(g_failed + 1);
  Write(" failed\n");
  freestanding::Exit(255);
}

// ---- Running code through the site runner ---------------------------------------

// Register numbers, the indices of the tables below; kNone names no register.
constexpr int kNone = 0, kEax = 1, kEcx = 2, kEdx = 3, kEbx = 4, kEbp = 5, kEsi = 6, kEdi = 7;
constexpr int kRegEnd = 8;
const char* const kRegName[kRegEnd] = {"", "eax", "ecx", "edx", "ebx", "ebp", "esi", "edi"};
const uint32_t kCapOffset[kRegEnd] = {0,
                                      synth::kCapEax,
                                      synth::kCapEcx,
                                      synth::kCapEdx,
                                      synth::kCapEbx,
                                      synth::kCapEbp,
                                      synth::kCapEsi,
                                      synth::kCapEdi};
const uint32_t kDefault[kRegEnd] = {0,
                                    synth::kDefaultEax,
                                    synth::kDefaultEcx,
                                    synth::kDefaultEdx,
                                    synth::kDefaultEbx,
                                    synth::kDefaultEbp,
                                    synth::kDefaultEsi,
                                    synth::kDefaultEdi};
constexpr uint32_t kArithmeticFlags = 0x8D5;  // CF PF AF ZF SF OF

struct RegValue {
  int reg;  // a register number
  uint32_t value;
};

struct Captured {
  uint32_t reg[kRegEnd];
  uint32_t esp, espIn, eflags;
};

// The stack word at `offset` from ESP at entry, before the run and after it.
uint32_t StackBefore(int32_t offset) {
  return Word(synth::kStackBefore + synth::kStackWindowBelow + offset);
}
uint32_t StackAfter(int32_t offset) {
  return Word(synth::kStackAfter + synth::kStackWindowBelow + offset);
}

Captured Run(uintptr_t address, const uint32_t (&regs)[kRegEnd], uint32_t flags,
             const uint32_t* push, uint32_t pushCount) {
  synth::RunInput in = {};
  in.eax = regs[kEax];
  in.ecx = regs[kEcx];
  in.edx = regs[kEdx];
  in.ebx = regs[kEbx];
  in.ebp = regs[kEbp];
  in.esi = regs[kEsi];
  in.edi = regs[kEdi];
  in.eflags = flags;
  for (uint32_t i = 0; i < pushCount; ++i) in.args[i] = push[i];
  in.argCount = pushCount;
  synth::RunAt(address, in);
  Captured c = {};
  for (int r = kEax; r < kRegEnd; ++r) c.reg[r] = Word(synth::kCapture + kCapOffset[r]);
  c.esp = Word(synth::kCapture + synth::kCapEsp);
  c.espIn = Word(synth::kCapture + synth::kCapEspIn);
  c.eflags = Word(synth::kCapture + synth::kCapEflags);
  return c;
}

// The stack from ESP at the capture point up to the top of the window is as
// it was before the run.
void ExpectStackKept(int32_t from) {
  for (int32_t offset = from;
       offset < static_cast<int32_t>(synth::kStackWindow - synth::kStackWindowBelow); offset += 4) {
    if (StackAfter(offset) != StackBefore(offset)) {
      Expect("stack word at or above ESP", StackAfter(offset), StackBefore(offset));
      return;
    }
  }
}

// ---- The stand-ins for what synthhost.exe reaches in Windows ---------------------

// The "file" that the file-read job reads; its address is the handle.
const char kFileBytes[] = "0123456789abcdefghij";

// The file-read job routine (cdecl, the ReadRequest): copies the request's
// length of bytes from its position on, reporting like synthhost's.
extern "C" __attribute__((force_align_arg_pointer, used)) uint32_t StandInFileReadJob(
    uint8_t* request) {
  uint32_t file = 0, position = 0, buffer = 0, length = 0, runs = 0;
  std::memcpy(&file, request + host::kRequestFileOffset, 4);
  std::memcpy(&position, request + host::kRequestPositionOffset, 4);
  std::memcpy(&buffer, request + synth::kRequestBuffer, 4);
  std::memcpy(&length, request + synth::kRequestLength, 4);
  std::memcpy(&runs, request + synth::kRequestRuns, 4);
  uint32_t size = sizeof(kFileBytes) - 1;
  uint32_t got = position >= size ? 0 : (length < size - position ? length : size - position);
  std::memcpy(reinterpret_cast<void*>(buffer), reinterpret_cast<const char*>(file) + position, got);
  ++runs;
  uint32_t ok = 1;
  std::memcpy(request + synth::kRequestRuns, &runs, 4);
  std::memcpy(request + synth::kRequestBytesRead, &got, 4);
  std::memcpy(request + synth::kRequestReadResult, &ok, 4);
  return got;
}

// The host's close function (stdcall, one handle).
extern "C" __attribute__((force_align_arg_pointer, stdcall, used)) uint32_t StandInClose(
    uint32_t handle) {
  PutWord(synth::kLastClosedHandle, handle);
  PutWord(synth::kCloseCount, Word(synth::kCloseCount) + 1);
  return 1;
}

// CreateEventA (stdcall, four arguments), called through g_createEventSlot as
// site 4 calls through the game's import slot. Keeps its arguments.
constexpr uint32_t kEventHandle = 0x0000E7E0;
uint32_t g_eventArgs[4];
extern "C" __attribute__((force_align_arg_pointer, stdcall, used)) uint32_t StandInCreateEvent(
    uint32_t attributes, uint32_t manualReset, uint32_t initialState, uint32_t name) {
  g_eventArgs[0] = attributes;
  g_eventArgs[1] = manualReset;
  g_eventArgs[2] = initialState;
  g_eventArgs[3] = name;
  return kEventHandle;
}
const uintptr_t g_createEventSlot = reinterpret_cast<uintptr_t>(&StandInCreateEvent);

// ---- 1. The code sites, unpatched ---------------------------------------------------

const uintptr_t kObject = synth::kScratch;            // the game object the sites work on
const uintptr_t kJob = synth::kScratch + 0x2000;      // a ReadJob
const uintptr_t kRequest = synth::kScratch + 0x2100;  // a ReadRequest
const uintptr_t kBuffer = synth::kScratch + 0x3000;

// What a case expects of the arithmetic flags after the run.
enum class FlagRule {
  Kept,  // as they were at entry
  Are,   // the case's flagsWant
  Any,   // not checked
};

struct SiteCase {
  const char* name;
  int site;  // 1..11, or 0: `address` entered as a routine
  uintptr_t address;
  RegValue in[4];    // registers given; the rest get synthhost's defaults
  uint32_t flags;    // settable flags given
  uint32_t push[4];  // pushed in this order, the last on top
  uint32_t pushCount;
  RegValue out[3];    // registers the site sets, and their values
  int loose[3];       // registers left to a called routine, or checked by `verify`
  int32_t espChange;  // ESP at the capture point minus ESP at entry
  FlagRule flagRule;
  uint32_t flagsWant;  // FlagRule::Are: the arithmetic flags afterwards
  void (*prepare)();
  void (*verify)(const Captured&);
};

void PrepareFileJob() {
  std::memset(reinterpret_cast<void*>(kJob), 0, 0x200);
  std::memset(reinterpret_cast<void*>(kBuffer), 0, 16);
  PutWord(kJob + 4, 0x12345678);
  PutWord(kJob + host::kJobRoutineOffset, host::kFileReadJobRoutine);
  PutWord(kJob + host::kJobArgumentOffset, kRequest);
  PutWord(kRequest + host::kRequestFileOffset,
          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kFileBytes)));
  PutWord(kRequest + host::kRequestPositionOffset, 4);
  PutWord(kRequest + synth::kRequestBuffer, kBuffer);
  PutWord(kRequest + synth::kRequestLength, 8);
}
void VerifyFileJob(const Captured&) {
  ExpectText("bytes read", kBuffer, "456789ab");
  Expect("bytes read reported", Word(kRequest + synth::kRequestBytesRead), 8);
  Expect("runs", Word(kRequest + synth::kRequestRuns), 1);
  Expect("read result", Word(kRequest + synth::kRequestReadResult), 1);
  Expect("[esi+4] cleared", Word(kJob + 4), 0);
  Expect("argument pushed", StackAfter(-4), kRequest);
}

void PrepareOtherJob() {
  PutWord(kJob + 4, 0x12345678);
  PutWord(kJob + host::kJobRoutineOffset, synth::kOtherJobRoutine);
  PutWord(kJob + host::kJobArgumentOffset, 0x00C0FFEE);
  PutWord(synth::kOtherJobArgument, 0);
}
void VerifyOtherJob(const Captured&) {
  Expect("job argument", Word(synth::kOtherJobArgument), 0x00C0FFEE);
  Expect("[esi+4] cleared", Word(kJob + 4), 0);
  Expect("argument pushed", StackAfter(-4), 0x00C0FFEE);
}

void PrepareEntryCall() { PutWord(synth::kEntryFunctionCalls, 0x41); }
void VerifyEntryCall(const Captured& c) {
  Expect("eax as synth_layout.h has it", c.reg[kEax], synth::EntryFunctionResult(5, 0x1234));
  Expect("calls of 0x107C4E0", Word(synth::kEntryFunctionCalls), 0x42);
  Expect("first argument (EAX, pushed first)", StackAfter(-4), 0x1234);
  Expect("second argument (ECX)", StackAfter(-8), 5);
}

void PrepareEntryRegister() { PutWord(kObject + 0xAC, 0xCAFEBABE); }

void VerifyEventCreate(const Captured&) {
  const uint32_t want[4] = {0, 1, 0, 0};  // CreateEventA(NULL, TRUE, FALSE, NULL)
  for (int i = 0; i < 4; ++i) Expect("CreateEventA argument", g_eventArgs[i], want[i]);
}

void PrepareEventClose() {
  PutWord(synth::kCloseCount, 0);
  PutWord(synth::kLastClosedHandle, 0);
  PutWord(kObject + 0x27C, 0);
}
void VerifyEventClose(const Captured&) {
  Expect("[esi+27Ch]", Word(kObject + 0x27C), 0x600DF00D);
  Expect("handle closed", Word(synth::kLastClosedHandle), kEventHandle);
  Expect("close calls", Word(synth::kCloseCount), 1);
}

void PrepareTableSize() { PutWord(kObject + 0x11C + 3 * 4, 0x4444); }

void PrepareLimitStore() {
  for (uint32_t at = 0x400; at < 0x510; at += 4) PutWord(kObject + at, 0x5E5E0000 + at);
}
void VerifyLimitStore(const Captured&) {
  Expect("[eax+8]", Word(kObject + 0x408), 0x13579BDF);
  Expect("[edi]", Word(kObject + 0x500), 0x13579BDF);
  Expect("[eax+4] kept", Word(kObject + 0x404), 0x5E5E0404);
  Expect("[eax+0Ch] kept", Word(kObject + 0x40C), 0x5E5E040C);
  Expect("[edi+4] kept", Word(kObject + 0x504), 0x5E5E0504);
}

void VerifyArchiveOpen(const Captured&) {
  Expect("archive 4 kept", Word(host::kArchiveTable + 16), synth::kArchiveElementBase + 4);
  Expect("archive 5", Word(host::kArchiveTable + 20), 0xABCDEF01);
  Expect("archive 6 kept", Word(host::kArchiveTable + 24), synth::kArchiveElementBase + 6);
}

template <unsigned Entry>
void VerifyName(const Captured& c) {
  const char name[] = {'H',
                       'O',
                       'S',
                       'T',
                       '_',
                       'N',
                       'A',
                       'M',
                       'E',
                       '_',
                       static_cast<char>('0' + Entry / 10),
                       static_cast<char>('0' + Entry % 10),
                       0};
  Expect("ecx (the table's word)", c.reg[kEcx], Word(host::kNameTable + 8 * Entry));
  ExpectText("name at ecx", c.reg[kEcx], name);
}
void VerifyName13(const Captured& c) {
  VerifyName<13>(c);
  Expect("stack top", StackAfter(0), 0x22222222);
  Expect("stack below top", StackAfter(4), 0x11111111);
}

void VerifyRoutine(const Captured&) { Expect("argument", Word(synth::kOtherJobArgument), 0x77); }

// clang-format off
const SiteCase kSiteCases[] = {
    // name, site, address, registers given, flags given, pushes, push count,
    // registers set, registers left open, ESP change, flag rule, flags, prepare, verify
    {"jobdispatch, file read", 1, 0, {{kEsi, kJob}, {kEax, host::kFileReadJobRoutine}}, 0,
     {}, 0, {{kEax, 8}}, {kEcx, kEdx}, 0, FlagRule::Any, 0, PrepareFileJob, VerifyFileJob},
    {"jobdispatch, other job", 1, 0, {{kEsi, kJob}, {kEax, synth::kOtherJobRoutine}}, 0x8D5,
     {}, 0, {{kEax, synth::kOtherJobResult}}, {kEcx, kEdx}, 0, FlagRule::Any, 0,
     PrepareOtherJob, VerifyOtherJob},
    {"entrycall", 2, 0, {{kEcx, 5}, {kEax, 0x1234}, {kEsi, 0x5E5E5E5E}}, 0,
     {}, 0, {{kEax, 0x00051234}, {kEcx, 0x1234}, {kEdx, host::kEntryFunction}}, {}, 0, FlagRule::Any, 0,
     PrepareEntryCall, VerifyEntryCall},
    {"entryregister", 3, 0, {{kEsi, kObject}}, 0x8D5,
     {}, 0, {{kEax, 0xCAFEBABE}}, {}, 0, FlagRule::Kept, 0, PrepareEntryRegister, nullptr},
    {"eventcreate", 4, 0, {}, 0,
     {0, 0, 1, 0}, 4, {{kEax, kEventHandle}}, {kEcx, kEdx}, 16, FlagRule::Any, 0,
     nullptr, VerifyEventCreate},
    {"eventclose", 5, 0,
     {{kEax, kEventHandle}, {kEbx, synth::kCloseFunction}, {kEsi, kObject}, {kEdi, 0x600DF00D}}, 0,
     {}, 0, {{kEax, 1}, {kEcx, kObject}}, {kEdx}, 0, FlagRule::Any, 0,
     PrepareEventClose, VerifyEventClose},
    {"requestsize, PF", 6, 0, {{kEax, 0x100}, {kEcx, kObject}}, 0,
     {}, 0, {{kEax, 0x8FF}}, {}, 0, FlagRule::Are, 0x04, nullptr, nullptr},
    {"requestsize, CF PF AF ZF", 6, 0, {{kEax, 0xFFFFF801}, {kEcx, kObject}}, 0,
     {}, 0, {{kEax, 0}}, {}, 0, FlagRule::Are, 0x55, nullptr, nullptr},
    {"requestsize, PF SF OF", 6, 0, {{kEax, 0x7FFFF900}, {kEcx, kObject}}, 0x8D5,
     {}, 0, {{kEax, 0x800000FF}}, {}, 0, FlagRule::Are, 0x884, nullptr, nullptr},
    {"tablesize", 7, 0, {{kEsi, kObject}, {kEdi, 3}}, 0x8D5,
     {}, 0, {{kEax, 0x4444}}, {}, 0, FlagRule::Kept, 0, PrepareTableSize, nullptr},
    {"tablesizerepeat", 8, 0, {{kEsi, kObject}, {kEdi, 3}}, 0,
     {}, 0, {{kEdx, 0x4444}}, {}, 0, FlagRule::Kept, 0, PrepareTableSize, nullptr},
    {"limitstore", 9, 0, {{kEax, kObject + 0x400}, {kEdi, kObject + 0x500}, {kEdx, 0x13579BDF}}, 0x8D5,
     {}, 0, {}, {}, 0, FlagRule::Kept, 0, PrepareLimitStore, VerifyLimitStore},
    {"archiveopen", 10, 0, {{kEdi, 5}, {kEsi, 0xABCDEF01}}, 0x8D5,
     {}, 0, {}, {}, 0, FlagRule::Kept, 0, nullptr, VerifyArchiveOpen},
    {"namelookup 11", 11, 0, {{kEax, 11}}, 0x8D5,
     {}, 0, {}, {kEcx}, 0, FlagRule::Kept, 0, nullptr, VerifyName<11>},
    {"namelookup 12", 11, 0, {{kEax, 12}}, 0,
     {}, 0, {}, {kEcx}, 0, FlagRule::Kept, 0, nullptr, VerifyName<12>},
    {"namelookup 13", 11, 0, {{kEax, 13}}, 0x041,
     {0x11111111, 0x22222222}, 2, {}, {kEcx}, 0, FlagRule::Kept, 0, nullptr, VerifyName13},
    {"routine entered as if called", 0, synth::kOtherJobRoutine, {}, 0,
     {0x77, synth::kCapturePoint}, 2, {{kEax, synth::kOtherJobResult}}, {kEcx, kEdx}, 4, FlagRule::Any, 0,
     nullptr, VerifyRoutine},
};
// clang-format on

void CheckSiteCase(const SiteCase& c) {
  BeginCase(c.name);
  if (c.prepare) c.prepare();
  uint32_t regs[kRegEnd];
  for (int r = 0; r < kRegEnd; ++r) regs[r] = kDefault[r];
  for (const RegValue& v : c.in) {
    if (v.reg != kNone) regs[v.reg] = v.value;
  }
  uintptr_t address = c.site ? synth::SiteByNumber(c.site).start : c.address;
  Captured got = Run(address, regs, c.flags, c.push, c.pushCount);
  for (int r = kEax; r < kRegEnd; ++r) {
    bool checked = true;
    uint32_t want = regs[r];
    for (const RegValue& v : c.out) {
      if (v.reg == r) want = v.value;
    }
    for (int loose : c.loose) {
      if (loose == r) checked = false;
    }
    if (checked) Expect(kRegName[r], got.reg[r], want);
  }
  Expect("esp", got.esp - got.espIn, static_cast<uint32_t>(c.espChange));
  const uint32_t flagsIn = (c.flags & synth::kSettableFlags) | synth::kDefaultFlags;
  if (c.flagRule == FlagRule::Kept)
    Expect("eflags", got.eflags & kArithmeticFlags, flagsIn & kArithmeticFlags);
  if (c.flagRule == FlagRule::Are) Expect("eflags", got.eflags & kArithmeticFlags, c.flagsWant);
  Expect("direction flag clear", got.eflags & 0x400, 0);
  ExpectStackKept(c.espChange);
  if (c.verify) c.verify(got);
  EndCase();
}

// The bytes at every site, and the capture point at its continuation.
void CheckSiteBytes() {
  struct Bytes {
    uint8_t b[16];
  };
  Bytes want[synth::kSiteCount] = {
      {{0x8B, 0x4E, 0x34, 0x51, 0xFF, 0xD0, 0x83, 0xC4, 0x04, 0xC7, 0x46, 0x04, 0, 0, 0, 0}},
      {{0x50, 0x51, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x08}},
      {{0x8B, 0x86, 0xAC, 0x00, 0x00, 0x00}},
      {{0xFF, 0x15, 0, 0, 0, 0}},
      {{0x50, 0xFF, 0xD3, 0x89, 0xBE, 0x7C, 0x02, 0x00, 0x00, 0x8B, 0xCE}},
      {{0x05, 0xFF, 0x07, 0x00, 0x00}},
      {{0x8B, 0x84, 0xBE, 0x1C, 0x01, 0x00, 0x00}},
      {{0x8B, 0x94, 0xBE, 0x1C, 0x01, 0x00, 0x00}},
      {{0x89, 0x50, 0x08, 0x89, 0x17}},
      {{0x89, 0x34, 0xBD, 0x80, 0xF2, 0x99, 0x01}},
      {{0x8B, 0x0C, 0xC5, 0x38, 0x3C, 0x2E, 0x01}},
  };
  // Site 2 calls 0x107C4E0 from 0xCA4F54; site 4 calls through the import slot.
  uint32_t rel = static_cast<uint32_t>(host::kEntryFunction - (host::kEntryCallSite + 7));
  std::memcpy(want[1].b + 3, &rel, 4);
  uint32_t slot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_createEventSlot));
  std::memcpy(want[3].b + 2, &slot, 4);
  const uint32_t lengths[synth::kSiteCount] = {16, 10, 6, 6, 11, 5, 7, 7, 5, 7, 7};
  for (int n = 1; n <= synth::kSiteCount; ++n) {
    const synth::Site& site = synth::SiteByNumber(n);
    BeginCase(site.name);
    Expect("length", site.length, lengths[n - 1]);
    Expect("continuation", static_cast<uint32_t>(site.continuation),
           static_cast<uint32_t>(site.start + lengths[n - 1]));
    ExpectBytes("the game's bytes", site.start, want[n - 1].b, lengths[n - 1]);
    uint8_t jump[5] = {0xE9};
    uint32_t d = RelativeDisplacement(site.continuation, synth::CaptureRoutine());
    std::memcpy(jump + 1, &d, 4);
    ExpectBytes("capture point at the continuation", site.continuation, jump, 5);
    EndCase();
  }
}

// Writes `prefix` and two digits of `number` into `out` (room for 32).
const char* Numbered(char (&out)[32], const char* prefix, unsigned number) {
  size_t n = std::strlen(prefix);
  std::memcpy(out, prefix, n);
  out[n] = static_cast<char>('0' + number / 10 % 10);
  out[n + 1] = static_cast<char>('0' + number % 10);
  out[n + 2] = 0;
  return out;
}

// The tables hold what synth_layout.h documents.
void CheckTables() {
  char text[32];
  BeginCase("music table");
  for (unsigned i = 0; i < host::kMusicCount; ++i) {
    uintptr_t r = host::kMusicTable + i * host::kMusicEntrySize;
    Expect("index and bytes 2..3", Word(r), (synth::kMusicIndexBase + i) | ((0xA000u + i) << 16));
    ExpectText("title", Word(r + 4), Numbered(text, "Host Title ", i));
    ExpectText("artist", Word(r + 8), Numbered(text, "Host Artist ", i));
  }
  EndCase();
  BeginCase("stadium table");
  for (unsigned i = 0; i < host::kStadiumCount; ++i) {
    uintptr_t r = host::kStadiumTable + i * host::kStadiumEntrySize;
    const uint8_t head[8] = {static_cast<uint8_t>(i),
                             static_cast<uint8_t>(0x10 + i),
                             static_cast<uint8_t>(0x20 + i),
                             static_cast<uint8_t>(0x30 + i),
                             static_cast<uint8_t>(0x40 + i),
                             0xE5,
                             0xE6,
                             0xE7};
    ExpectBytes("bytes 0..7", r, head, 8);
    Expect("audience", Word(r + 8), synth::kAudienceBase + i);
    Expect("year", Word(r + 12), synth::kYearBase + i);
    uint8_t middle[97];
    for (unsigned k = 16; k < 113; ++k) middle[k - 16] = static_cast<uint8_t>(k + i);
    ExpectBytes("bytes 16..112", r + 16, middle, sizeof(middle));
    ExpectText("name", r + 113, Numbered(text, "Host Stadium ", i));
    uint8_t padding[103 - 16] = {};
    ExpectBytes("name padding", r + 113 + 16, padding, sizeof(padding));
    ExpectText("continent", Word(r + 216), Numbered(text, "Host Continent ", i));
    Expect("220", Word(r + 220), 0xDC000000u + i);
    ExpectText("nation", Word(r + 224), Numbered(text, "Host Nation ", i));
    Expect("228", Word(r + 228), 0xE4000000u + i);
    ExpectText("city", Word(r + 232), Numbered(text, "Host City ", i));
  }
  EndCase();
  BeginCase("name table");
  for (unsigned i = 0; i < synth::kNameCount; ++i) {
    uintptr_t r = host::kNameTable + i * host::kNameEntrySize;
    ExpectText("name", Word(r), Numbered(text, "HOST_NAME_", i));
    Expect("word 1", Word(r + 4), synth::kNameWordBase + i);
  }
  EndCase();
  BeginCase("archive table and fixed places");
  for (unsigned i = 0; i < synth::kArchiveCount; ++i) {
    Expect("archive element", Word(host::kArchiveTable + 4 * i), synth::kArchiveElementBase + i);
  }
  for (unsigned k = 0; k < 6; ++k)
    Expect("place of 230", Word(host::kValue230Places[k]), synth::kFixedPlaceBase + k);
  Expect("place of 37", Word(host::kValue37Place), synth::kFixedPlaceBase + 6);
  Expect("place of 43", Word(host::kValue43Place), synth::kFixedPlaceBase + 7);
  EndCase();
}

// ---- 2. The fixed patches and the name lookup through the detour -----------------

// Flag settings the lookups run with; the detour's compare must not show.
const uint32_t kFlagSettings[] = {0x000, 0x8D5, 0x041, 0x880};
const uint32_t kEntries[] = {11, 12, 13, 0};
constexpr size_t kFlagCount = sizeof(kFlagSettings) / sizeof(kFlagSettings[0]);
constexpr size_t kEntryCount = sizeof(kEntries) / sizeof(kEntries[0]);
const char* const kEntryNames[kEntryCount] = {"detour, entry 11, flags", "detour, entry 12, flags",
                                              "detour, entry 13, flags", "detour, entry 0, flags"};
const uint32_t kLookupPush[] = {0x11111111, 0x22222222};

Captured LookUp(uint32_t entry, uint32_t flags) {
  uint32_t regs[kRegEnd];
  for (int r = 0; r < kRegEnd; ++r) regs[r] = kDefault[r];
  regs[kEax] = entry;
  return Run(host::kNameLookupSite, regs, flags, kLookupPush, 2);
}

// EFLAGS after the host's own instruction, for each entry and flag setting.
uint32_t g_unpatchedFlags[kEntryCount][kFlagCount];

void RecordUnpatchedLookups() {
  for (size_t e = 0; e < kEntryCount; ++e) {
    for (size_t f = 0; f < kFlagCount; ++f) {
      g_unpatchedFlags[e][f] = LookUp(kEntries[e], kFlagSettings[f]).eflags;
    }
  }
}

void CheckFixedPatches() {
  BeginCase("ApplyFixedPatches");
  Expect("answer", static_cast<uint32_t>(ApplyFixedPatches()), 1);
  uint8_t jump[7] = {kOpJump, 0, 0, 0, 0, kOpNop, kOpNop};
  uint32_t d =
      RelativeDisplacement(host::kNameLookupSite, reinterpret_cast<uintptr_t>(&StadiumNameDetour));
  std::memcpy(jump + 1, &d, 4);
  ExpectBytes("name lookup site", host::kNameLookupSite, jump, sizeof(jump));
  Expect("name table byte", *reinterpret_cast<const uint8_t*>(host::kNameEntry12Byte), 12);
  for (uintptr_t place : host::kValue230Places) Expect("place of 230", Word(place), 230);
  Expect("place of 37", Word(host::kValue37Place), 37);
  Expect("place of 43", Word(host::kValue43Place), 43);
  EndCase();
}

void CheckDetour() {
  for (size_t e = 0; e < kEntryCount; ++e) {
    const uint32_t entry = kEntries[e];
    for (size_t f = 0; f < kFlagCount; ++f) {
      const uint32_t flags = kFlagSettings[f];
      BeginCase(kEntryNames[e], flags);
      Captured r = LookUp(entry, flags);
      char name[32];
      if (entry == 12) {
        Expect("ecx", r.reg[kEcx],
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(StadiumNameOverride)));
        ExpectText("name at ecx", r.reg[kEcx], "TS_BG_12_Germany");
      } else {
        Expect("ecx", r.reg[kEcx], Word(host::kNameTable + 8 * entry));
        ExpectText("name at ecx", r.reg[kEcx], Numbered(name, "HOST_NAME_", entry));
      }
      Expect("eax", r.reg[kEax], entry);
      for (int reg = kEdx; reg < kRegEnd; ++reg) Expect(kRegName[reg], r.reg[reg], kDefault[reg]);
      Expect("esp", r.esp, r.espIn);
      Expect("eflags as the host's own instruction leaves them", r.eflags, g_unpatchedFlags[e][f]);
      Expect("settable flags", r.eflags & synth::kSettableFlags, flags & synth::kSettableFlags);
      Expect("stack top", StackAfter(0), kLookupPush[1]);
      ExpectStackKept(0);
      EndCase();
    }
  }
}

// ---- 3. ScaleCount under x87 control words ----------------------------------------------

uint16_t ControlWord() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw) : : "memory");
  return cw;
}
void SetControlWord(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw) : "memory"); }
uint16_t StackTop() {
  uint16_t sw;
  __asm__ volatile("fnstsw %0" : "=m"(sw) : : "memory");
  return (sw >> 11) & 7;
}

// Control words: all exceptions masked; precision and rounding control vary.
constexpr uint16_t kExtendedNearest = 0x037F;  // the start-up default
constexpr uint16_t kDoubleNearest = 0x027F;
constexpr uint16_t kSingleNearest = 0x007F;  // 24-bit significand
constexpr uint16_t kSingleUp = 0x087F;
constexpr uint16_t kSingleDown = 0x047F;

struct ScaleCase {
  int64_t count;
  float ratio;
  uint16_t controlWord;
  int64_t want;
};

constexpr int64_t kTwo24 = int64_t{1} << 24;
const ScaleCase kScaleCases[] = {
    {300, 2.0f, kExtendedNearest, 600},
    {101, 0.5f, kExtendedNearest, 50},
    {3, 1.5f, kExtendedNearest, 4},
    {-300, 2.0f, kExtendedNearest, -600},
    {-101, 0.5f, kExtendedNearest, -50},  // toward zero, not down
    {-3, 1.5f, kExtendedNearest, -4},
    {-1, 0.75f, kExtendedNearest, 0},
    // The count is loaded without loss, and the store truncates whatever the
    // rounding control of the caller.
    {0x0123456789ABCDEF, 1.0f, kExtendedNearest, 0x0123456789ABCDEF},
    {101, 0.5f, kSingleUp, 50},
    {-101, 0.5f, kSingleDown, -50},
    // The product keeps every bit whatever the caller's precision and
    // rounding: 24-bit precision (as a Direct3D 9 device leaves it) would
    // give 1999999991808 and 2^24.
    {1000000000007, 2.0f, kSingleNearest, 2000000000014},
    {kTwo24 + 1, 1.0f, kExtendedNearest, kTwo24 + 1},
    {kTwo24 + 1, 1.0f, kDoubleNearest, kTwo24 + 1},
    {kTwo24 + 1, 1.0f, kSingleNearest, kTwo24 + 1},
    {kTwo24 + 1, 1.0f, kSingleUp, kTwo24 + 1},
    {kTwo24 + 1, 1.0f, kSingleDown, kTwo24 + 1},
    // 65 significant bits (...833.75): not rounded up across the integer.
    {(int64_t{1} << 62) + 1, 1.75f, kExtendedNearest, 8070450532247928833},
    // Beyond the 64-bit range: the x87 "integer indefinite".
    {INT64_MAX, 2.0f, kExtendedNearest, INT64_MIN},
};

void CheckScaleCount() {
  uint32_t number = 0;
  for (const ScaleCase& c : kScaleCases) {
    BeginCase("ScaleCount, case", number++);
    SetControlWord(c.controlWord);
    uint16_t topBefore = StackTop();
    int64_t got = ScaleCount(c.count, c.ratio);
    uint16_t after = ControlWord();
    uint16_t topAfter = StackTop();
    SetControlWord(kExtendedNearest);
    Expect64("product", got, c.want);
    Expect("x87 control word after the call", after, c.controlWord);
    Expect("x87 stack top after the call", topAfter, topBefore);
    EndCase();
  }
  struct {
    float ratio;
    bool accepted;
  } ratios[] = {{0.0001f, false},
                {0.00011f, true},
                {0.0f, false},
                {-1.0f, false},
                {__builtin_nanf(""), false},
                {__builtin_inff(), false},
                {29167.0f, true},
                {29168.0f, false},
                {2.0f, true}};
  BeginCase("AcceptsSpeedRatio");
  for (const auto& r : ratios) Expect("accepted", AcceptsSpeedRatio(r.ratio, kCommonCounterFrequency), r.accepted);
  EndCase();
}

}  // namespace

int freestanding::Main() {
  freestanding::NoCoreDumps();
  freestanding::OnFault(ReportFault);
  Write(
      "i386_host_code: the site runner, the game's code sites, StadiumNameDetour and ScaleCount as "
      "32-bit code\n");
  // The program itself must lie outside the game's range it maps.
  const uintptr_t self = reinterpret_cast<uintptr_t>(&CheckSiteCase);
  if (self >= synth::kHostFirst && self < synth::kHostEnd) {
    Write("FAIL start-up: the program is linked inside the game's range\n");
    return 254;
  }
  if (!freestanding::MapFixed(synth::kHostFirst, synth::kHostEnd - synth::kHostFirst)) {
    Write("FAIL start-up: cannot map the game's range 004D0000..01A00000\n");
    return 254;
  }
  const synth::HostLinks links = {reinterpret_cast<uintptr_t>(&StandInFileReadJob),
                                  reinterpret_cast<uintptr_t>(&StandInClose),
                                  reinterpret_cast<uintptr_t>(&g_createEventSlot)};
  if (const char* badSite = synth::LayOutHost(links)) {
    Write("FAIL start-up: site ");
    Write(badSite);
    Write(": byte count does not match its range\n");
    return 254;
  }

  CheckSiteBytes();
  CheckTables();
  for (const SiteCase& c : kSiteCases) CheckSiteCase(c);
  RecordUnpatchedLookups();
  CheckFixedPatches();
  CheckDetour();
  CheckScaleCount();

  WriteDecimal(g_passed);
  Write(" passed, ");
  WriteDecimal(g_failed);
  Write(" failed\n");
  return g_failed > 253 ? 253 : static_cast<int>(g_failed);
}
