// synthhost's commands on memory and code: running sites, reading and
// writing the game's bytes, snapshots. See kCommands in synthhost.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/synth_commands.h"
#include "host/synth_layout.h"

extern "C" {
void CallProbeAsm();
extern uint32_t ProbedTarget;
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

namespace {

// The memory a snapshot covers: the game's range, then every import table
// range of this program, in the order of the import directory.
std::vector<std::pair<uintptr_t, size_t>> SnapshotRanges() {
  std::vector<std::pair<uintptr_t, size_t>> ranges;
  ranges.push_back({kHostFirst, kHostEnd - kHostFirst});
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

struct Spin {
  HANDLE thread = nullptr;
  volatile LONG stop = 0;
  volatile LONG runs = 0;
  uintptr_t address = 0;
  RunInput input = {};
  std::vector<std::pair<uint32_t, unsigned>> seen;  // only the thread writes it
};
Spin spin;

DWORD WINAPI SpinThread(void*) {
  while (!spin.stop) {
    RunAt(spin.address, spin.input);
    uint32_t ecx = 0;
    std::memcpy(&ecx, Ptr(kCapture + kCapEcx), 4);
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

}  // namespace

void CommandRun(const CommandLine& c) {
  const std::vector<std::string>& w = c.words;
  uintptr_t address = SiteAddress(w[1]);
  RunInput in = ParseRunInput(w, true);
  RunAt(address, in);
  auto cap = [](uint32_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, Ptr(kCapture + offset), 4);
    return static_cast<unsigned>(v);
  };
  Print("run site=%s eax=%08X ecx=%08X edx=%08X ebx=%08X esp=%08X ebp=%08X esi=%08X edi=%08X "
        "eflags=%08X espin=%08X",
        w[1].c_str(), cap(kCapEax), cap(kCapEcx), cap(kCapEdx),
        cap(kCapEbx), cap(kCapEsp), cap(kCapEbp), cap(kCapEsi),
        cap(kCapEdi), cap(kCapEflags), cap(kCapEspIn));
  char head[64];
  std::snprintf(head, sizeof(head), "stack espin=%08X before=", cap(kCapEspIn));
  PrintLong(head + Hex(static_cast<uint8_t*>(Ptr(kStackBefore)), kStackWindow) +
            " after=" + Hex(static_cast<uint8_t*>(Ptr(kStackAfter)), kStackWindow));
}

void CommandSpin(const CommandLine& c) {
  const std::vector<std::string>& w = c.words;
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

void CommandSpinStop(const CommandLine&) {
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

void CommandCallProbe(const CommandLine& c) {
  const uint32_t call = Value(c.words[1]);
  if (!ProbeCall(call)) Fail("callprobe: no call (E8) at " + c.words[1]);
  Print("callprobe addr=%08X target=%08X", call, static_cast<uint32_t>(ProbedTarget));
}

void CommandDump(const CommandLine& c) {
  const std::vector<std::string>& w = c.words;
  uint32_t address = Value(w[1]), length = Value(w[2]);
  if (length > 65536) Fail("dump: at most 65536 bytes");
  char head[64];
  std::snprintf(head, sizeof(head), "dump addr=%08X bytes=", address);
  PrintLong(head + Hex(static_cast<uint8_t*>(Ptr(address)), length));
}

void CommandPeek(const CommandLine& c) {
  uint32_t address = Value(c.words[1]), value = 0;
  std::memcpy(&value, Ptr(address), 4);
  Print("peek addr=%08X value=%08X", address, value);
}

void CommandText(const CommandLine& c) {
  const std::vector<std::string>& w = c.words;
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

void CommandPoke(const CommandLine& c) {
  const uint32_t address = Value(c.words[1]);
  const std::string& hex = c.words[2];
  if (hex.size() % 2 != 0) Fail("poke: odd number of hex digits");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const unsigned long b = std::strtoul(pair.c_str(), &end, 16);
    if (*end != '\0') Fail("poke: bad hex '" + hex + "'");
    bytes.push_back(static_cast<uint8_t>(b));
  }
  std::memcpy(Ptr(address), bytes.data(), bytes.size());
  Print("poke addr=%08X len=%u", address, static_cast<unsigned>(bytes.size()));
}

void CommandPoked(const CommandLine& c) {
  const std::vector<std::string>& w = c.words;
  const uint32_t address = Value(w[1]);
  for (size_t i = 2; i < w.size(); ++i) Store(address + 4 * static_cast<uint32_t>(i - 2), Value(w[i]));
  Print("poke addr=%08X len=%u", address, static_cast<unsigned>(4 * (w.size() - 2)));
}

void CommandPokes(const CommandLine& c) {
  const uint32_t address = Value(c.words[1]);
  const std::string text = RestAfter(c.line, 2);
  std::memcpy(Ptr(address), text.c_str(), text.size() + 1);
  Print("poke addr=%08X len=%u", address, static_cast<unsigned>(text.size() + 1));
}

void CommandFill(const CommandLine& c) {
  const uint32_t address = Value(c.words[1]);
  const uint32_t length = Value(c.words[2]);
  std::memset(Ptr(address), static_cast<int>(Value(c.words[3]) & 0xFF), length);
  Print("poke addr=%08X len=%u", address, static_cast<unsigned>(length));
}

void CommandSnapshot(const CommandLine&) {
  snapshot.clear();
  for (const auto& range : SnapshotRanges()) {
    const auto* bytes = static_cast<const uint8_t*>(Ptr(static_cast<uint32_t>(range.first)));
    snapshot.insert(snapshot.end(), bytes, bytes + range.second);
  }
  Print("snapshot bytes=%u", static_cast<unsigned>(snapshot.size()));
}

void CommandCompare(const CommandLine&) {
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

void CommandProtect(const CommandLine& c) {
  MEMORY_BASIC_INFORMATION info = {};
  const uint32_t address = Value(c.words[1]);
  VirtualQuery(Ptr(address), &info, sizeof(info));
  Print("protect addr=%08X value=%08lX", address, info.Protect);
}

}  // namespace synth
