// Whole archive entry loads through the game's sites, as the game's loading
// code would run them, on several threads at once; and the timing of the job
// dispatch site.
#include "host/load_commands.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/little_endian.h"
#include "host/synth_internal.h"
#include "host/synth_layout.h"
#include "host/thread_runner.h"
#include "patch/host_addresses.h"
#include "patch/detour_asm.h"

namespace synth {
namespace {

bool ReadWhole(const std::string& path, std::string* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes->append(buf, n);
  std::fclose(f);
  return true;
}

// 0 past the end of `bytes`.
uint32_t Le32(const std::string& bytes, size_t at) {
  return at + 4 <= bytes.size() ? ReadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + at) : 0;
}

uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }


struct Counts {
  std::atomic<uint32_t> loads{0}, patch{0}, archive{0}, mixed{0}, other{0}, badSize{0},
      registrations{0}, failures{0}, crossed{0}, cwdChanges{0}, cwdReads{0};
};

// An entry the loaders load: its index and where the archive holds it.
struct LoadedEntry {
  int32_t index;
  uint32_t position, size;
};

struct Shared {
  const StressInput* input;
  std::string archive, patch;
  LoadedEntry entry;
  ULONGLONG deadline;
  std::atomic<bool> stop{false};
  Counts counts;
  DWORD registrationPause = 0;  // ms between the registrar's registrations
};

ThreadRun RunSite(uintptr_t address, RunInput in) {
  ThreadRun run;
  RunOnThisThread(address, in, &run);
  return run;
}

// What one load read.
struct LoadResult {
  uint32_t size, tableSize, repeatSize;  // the sizes handed to the host
  uint32_t total;                        // bytes read
  const uint8_t* bytes;
};

// One load of `entry` of `archive`: name (site 2), size (6, 7, 8), event (4),
// the read job in pieces of 2048 bytes (1), close (5). Answers false when the
// host's own calls fail (no file, no event).
bool LoadOnce(int32_t archive, const LoadedEntry& entry, HANDLE archiveFile,
              std::vector<uint8_t>& memory, LoadResult* result) {
  uint8_t* object = memory.data();           // sizes table at +0x11C, field at +0x27C
  uint8_t* record = object + 0x1000;         // EntryLoadRecord
  uint8_t* job = object + 0x1100;            // ReadJob
  uint8_t* request = object + 0x1200;        // ReadRequest
  uint8_t* buffer = object + 0x2000;
  const uint32_t capacity = static_cast<uint32_t>(memory.size() - 0x2000);

  RunInput named = DefaultRunInput();
  named.ecx = static_cast<uint32_t>(archive);
  named.eax = static_cast<uint32_t>(entry.index);
  RunSite(host::kEntryCallSite, named);

  WriteLe32(record + host::kRecordArchiveOffset, static_cast<uint32_t>(archive));
  WriteLe32(record + host::kRecordEntryOffset, static_cast<uint32_t>(entry.index));
  RunInput sized = DefaultRunInput();
  sized.eax = entry.size;
  sized.ecx = Addr(record);
  const uint32_t size = RunSite(host::kRequestSizeSite, sized).out[0] - 0x7FF;

  WriteLe32(object + 0x11C + 4 * static_cast<uint32_t>(entry.index), entry.size);
  RunInput table = DefaultRunInput();
  table.esi = Addr(object);
  table.edi = static_cast<uint32_t>(entry.index);
  const uint32_t tableSize = RunSite(host::kTableSizeSite, table).out[0];
  const uint32_t repeatSize = RunSite(host::kTableSizeRepeatSite, table).out[2];

  RunInput create = DefaultRunInput();
  create.args[0] = 0;  // name
  create.args[1] = 0;  // initial state
  create.args[2] = 1;  // manual reset
  create.args[3] = 0;  // security attributes
  create.argCount = 4;
  const uint32_t event = RunSite(host::kEventCreateSite, create).out[0];
  if (event == 0) return false;

  std::memset(request, 0, 0x40);
  WriteLe32(request + host::kRequestFileOffset, Addr(archiveFile));
  WriteLe32(request + host::kRequestEventOffset, event);
  WriteLe32(job + host::kJobRoutineOffset, static_cast<uint32_t>(host::kFileReadJobRoutine));
  WriteLe32(job + host::kJobArgumentOffset, Addr(request));
  uint32_t total = 0;
  for (int runs = 0; total < size && total < capacity && runs < 4096; ++runs) {
    uint32_t piece = size - total < 2048 ? size - total : 2048;
    if (piece > capacity - total) piece = capacity - total;
    WriteLe32(request + host::kRequestPositionOffset, entry.position + total);
    WriteLe32(request + host::kRequestSecondPositionOffset, entry.position + total);
    WriteLe32(request + kRequestBuffer, Addr(buffer + total));
    WriteLe32(request + kRequestLength, piece);
    RunInput dispatch = DefaultRunInput();
    dispatch.esi = Addr(job);
    dispatch.eax = static_cast<uint32_t>(host::kFileReadJobRoutine);
    RunSite(host::kJobDispatchSite, dispatch);
    uint32_t got = ReadLe32(request + kRequestBytesRead);
    if (got == 0) break;
    total += got;
  }

  RunInput close = DefaultRunInput();
  close.eax = event;
  close.ebx = static_cast<uint32_t>(kCloseFunction);
  close.esi = Addr(object);
  RunSite(host::kEventCloseSite, close);
  *result = {size, tableSize, repeatSize, total, buffer};
  return true;
}

// Whether the `total` bytes at `bytes` are all the patch file's, all the
// archive's at the entry, each one of the two, or none of them.
enum class ReadBytes {
  Patch,    // every byte the patch file's, and the whole patch file
  Archive,  // every byte the archive's at the entry
  Mixed,    // each byte one of the two
  Other,    // some byte neither
};
ReadBytes Classify(const Shared& shared, const LoadedEntry& entry, const LoadResult& r) {
  bool allPatch = r.total == shared.patch.size(), allArchive = true, any = true;
  for (uint32_t k = 0; k < r.total; ++k) {
    bool p = k < shared.patch.size() && r.bytes[k] == static_cast<uint8_t>(shared.patch[k]);
    size_t a = size_t{entry.position} + k;
    bool q = a < shared.archive.size() && r.bytes[k] == static_cast<uint8_t>(shared.archive[a]);
    allPatch = allPatch && p;
    allArchive = allArchive && q;
    any = any && (p || q);
  }
  return allPatch ? ReadBytes::Patch
                  : allArchive ? ReadBytes::Archive : any ? ReadBytes::Mixed : ReadBytes::Other;
}

// One load of the stress run's entry, counted.
bool StressLoad(Shared& shared, HANDLE archiveFile, std::vector<uint8_t>& memory) {
  LoadResult r;
  if (!LoadOnce(shared.input->archive, shared.entry, archiveFile, memory, &r)) return false;
  Counts& c = shared.counts;
  ++c.loads;
  switch (Classify(shared, shared.entry, r)) {
    case ReadBytes::Patch:
      ++c.patch;
      break;
    case ReadBytes::Archive:
      ++c.archive;
      // Read from the archive with a size that is not the entry's: another
      // thread's event took the pending entry between this load's steps.
      if (r.size != shared.entry.size) ++c.crossed;
      break;
    case ReadBytes::Mixed:
      ++c.mixed;
      break;
    case ReadBytes::Other:
      ++c.other;
      break;
  }
  const uint32_t patchSize = static_cast<uint32_t>(shared.patch.size());
  for (uint32_t s : {r.size, r.tableSize, r.repeatSize}) {
    if (s != patchSize && s != shared.entry.size) {
      ++c.badSize;
      break;
    }
  }
  return true;
}

DWORD WINAPI Loader(void* parameter) {
  Shared& shared = *static_cast<Shared*>(parameter);
  HANDLE file = CreateFileA(shared.input->archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ++shared.counts.failures;
    return 0;
  }
  size_t need = 0x2000 + shared.patch.size() + shared.entry.size + 4096 +
                4 * static_cast<size_t>(shared.entry.index);
  std::vector<uint8_t> memory(need + 0x1000);
  for (uint32_t i = 0; i < shared.input->maxLoads && !shared.stop; ++i) {
    if (GetTickCount64() >= shared.deadline) break;
    if (!StressLoad(shared, file, memory)) {
      ++shared.counts.failures;
      break;
    }
  }
  CloseHandle(file);
  return 0;
}

DWORD WINAPI Registrar(void* parameter) {
  Shared& shared = *static_cast<Shared*>(parameter);
  std::string path = shared.input->archivePath;
  while (!shared.stop && GetTickCount64() < shared.deadline) {
    RunInput in = DefaultRunInput();
    in.edi = static_cast<uint32_t>(shared.input->archive);
    in.esi = 0x5A5A0000u + shared.counts.registrations;
    in.eax = Addr(path.c_str());
    RunSite(host::kArchiveOpenSite, in);
    ++shared.counts.registrations;
    if (shared.registrationPause != 0) Sleep(shared.registrationPause);
  }
  return 0;
}

// A game thread that opens files by relative paths: it reads the process's
// current folder over and over while the others load and register, and
// counts every time it is not the one the run began with.
DWORD WINAPI CurrentFolderWatcher(void* parameter) {
  Shared& shared = *static_cast<Shared*>(parameter);
  char first[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof(first), first);
  while (!shared.stop) {
    char now[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof(now), now);
    if (std::strcmp(now, first) != 0) ++shared.counts.cwdChanges;
    ++shared.counts.cwdReads;
  }
  return 0;
}

}  // namespace

std::string RunStress(const StressInput& input) {
  Shared shared;
  shared.input = &input;
  if (!ReadWhole(input.archivePath, &shared.archive) || !ReadWhole(input.patchPath, &shared.patch)) {
    return "error stress: cannot read the archive or the patch file";
  }
  const uint32_t count = Le32(shared.archive, 4);
  if (input.entry < 0 || static_cast<uint32_t>(input.entry) >= count || input.loaders < 1 ||
      input.loaders > 16 || input.entry > 4096) {
    return "error stress: entry or thread count out of range";
  }
  shared.entry = {input.entry, Le32(shared.archive, 8 + 8 * static_cast<size_t>(input.entry)),
                  Le32(shared.archive, 12 + 8 * static_cast<size_t>(input.entry))};
  shared.deadline = GetTickCount64() + 1000ull * input.seconds;

  BeginThreadRuns();
  std::vector<HANDLE> threads;
  threads.push_back(CreateThread(nullptr, 0, Registrar, &shared, 0, nullptr));
  threads.push_back(CreateThread(nullptr, 0, CurrentFolderWatcher, &shared, 0, nullptr));
  for (uint32_t i = 0; i < input.loaders; ++i) {
    threads.push_back(CreateThread(nullptr, 0, Loader, &shared, 0, nullptr));
  }
  // The loaders end by count or time; the registrar and the watcher with the
  // last of them.
  WaitForMultipleObjects(static_cast<DWORD>(threads.size() - 2), threads.data() + 2, TRUE,
                         INFINITE);
  shared.stop = true;
  WaitForMultipleObjects(2, threads.data(), TRUE, INFINITE);
  for (HANDLE t : threads) CloseHandle(t);
  EndThreadRuns();

  const Counts& c = shared.counts;
  char line[256];
  std::snprintf(line, sizeof(line),
                "stress loads=%u patch=%u archive=%u mixed=%u other=%u badsize=%u "
                "registrations=%u failures=%u crossed=%u cwdreads=%u cwdchanges=%u",
                c.loads.load(), c.patch.load(), c.archive.load(), c.mixed.load(), c.other.load(),
                c.badSize.load(), c.registrations.load(), c.failures.load(), c.crossed.load(),
                c.cwdReads.load(), c.cwdChanges.load());
  return line;
}

// ---- Soak run -------------------------------------------------------------------

namespace {

// The soak run's state besides the stress run's: the entry that is not
// replaced, and the tickets that hand out the loads.
struct SoakShared {
  Shared shared;
  LoadedEntry plain;
  std::atomic<uint32_t> nextTicket{0};
  uint32_t phaseEnd = 0;
  std::atomic<uint32_t> wrong{0};
  std::string touchPath;
  std::atomic<uint32_t> touches{0};
};

// Makes and deletes the touch file in turn until the phase stops: each is a
// change of a watched patch folder.
DWORD WINAPI Toucher(void* parameter) {
  SoakShared& soak = *static_cast<SoakShared*>(parameter);
  while (!soak.shared.stop) {
    HANDLE file = CreateFileA(soak.touchPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    Sleep(50);
    DeleteFileA(soak.touchPath.c_str());
    ++soak.touches;
    Sleep(50);
  }
  return 0;
}

// Loads while tickets of the current phase are left: even tickets the
// replaced entry, odd ones the plain entry. A replaced entry is read whole
// from its patch file with the patch file's sizes (or, while its archive is
// being registered again, whole from the archive with the entry's sizes); the
// plain entry whole from the archive with its own sizes. Anything else is
// counted as wrong.
DWORD WINAPI SoakLoader(void* parameter) {
  SoakShared& soak = *static_cast<SoakShared*>(parameter);
  Shared& shared = soak.shared;
  HANDLE file = CreateFileA(shared.input->archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ++shared.counts.failures;
    return 0;
  }
  const uint32_t largest = std::max(shared.entry.size, soak.plain.size);
  const int32_t highest = std::max(shared.entry.index, soak.plain.index);
  std::vector<uint8_t> memory(0x2000 + shared.patch.size() + largest + 4096 +
                              4 * static_cast<size_t>(highest) + 0x1000);
  const uint32_t patchSize = static_cast<uint32_t>(shared.patch.size());
  for (;;) {
    const uint32_t ticket = soak.nextTicket++;
    if (ticket >= soak.phaseEnd) break;
    const bool replaced = ticket % 2 == 0;
    const LoadedEntry& entry = replaced ? shared.entry : soak.plain;
    LoadResult r;
    if (!LoadOnce(shared.input->archive, entry, file, memory, &r)) {
      ++shared.counts.failures;
      break;
    }
    ++shared.counts.loads;
    const ReadBytes read = Classify(shared, entry, r);
    const bool asPatch = replaced && read == ReadBytes::Patch && r.size == patchSize &&
                         r.tableSize == patchSize && r.repeatSize == patchSize;
    const bool asArchive = read == ReadBytes::Archive && r.total == entry.size &&
                           r.size == entry.size && r.tableSize == entry.size &&
                           r.repeatSize == entry.size;
    if (asPatch) {
      ++shared.counts.patch;
    } else if (asArchive) {
      ++shared.counts.archive;
    } else {
      ++soak.wrong;
    }
  }
  CloseHandle(file);
  return 0;
}

// What the process holds: its open handles and its committed private memory.
// Both are counted directly, so that they mean the same under Wine (whose
// process counters stay at 0) as under Windows: every handle value that the
// system answers for, and every committed page that belongs to this process
// alone (heaps, stacks, allocations; not the mapped images and files).
struct Holdings {
  uint32_t handles = 0;
  uint64_t privateBytes = 0;
};
Holdings Measure() {
  Holdings h;
  h.handles = CountOpenHandles();
  MEMORY_BASIC_INFORMATION region;
  for (uintptr_t at = 0x10000; at < 0x80000000u;) {
    if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof(region)) == 0) break;
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      h.privateBytes += region.RegionSize;
    }
    const uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return h;
}

// Runs the loaders until `end` tickets are given out, with the registrar
// beside them; answers once every thread has ended and its handle is closed.
void RunSoakPhase(SoakShared& soak, uint32_t loaders, uint32_t end) {
  soak.phaseEnd = end;
  soak.shared.stop = false;
  std::vector<HANDLE> threads;
  threads.push_back(CreateThread(nullptr, 0, Registrar, &soak.shared, 0, nullptr));
  if (!soak.touchPath.empty()) {
    threads.push_back(CreateThread(nullptr, 0, Toucher, &soak, 0, nullptr));
  }
  const size_t helpers = threads.size();
  for (uint32_t i = 0; i < loaders; ++i) {
    threads.push_back(CreateThread(nullptr, 0, SoakLoader, &soak, 0, nullptr));
  }
  WaitForMultipleObjects(static_cast<DWORD>(threads.size() - helpers), threads.data() + helpers,
                         TRUE, INFINITE);
  soak.shared.stop = true;
  WaitForMultipleObjects(static_cast<DWORD>(helpers), threads.data(), TRUE, INFINITE);
  for (HANDLE t : threads) CloseHandle(t);
  soak.nextTicket = end;
}

}  // namespace

uint32_t CountOpenHandles() {
  uint32_t count = 0;
  // Handle values are multiples of 4, handed out from the lowest free one.
  for (uint32_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)), &flags)) {
      ++count;
    }
  }
  return count;
}

std::string RunSoak(const SoakInput& input) {
  SoakShared soak;
  Shared& shared = soak.shared;
  StressInput stress;
  stress.seconds = 0;
  stress.loaders = input.loaders;
  stress.maxLoads = 0;
  stress.archive = input.archive;
  stress.entry = input.replaced;
  stress.archivePath = input.archivePath;
  stress.patchPath = input.patchPath;
  shared.input = &stress;
  if (!ReadWhole(input.archivePath, &shared.archive) ||
      !ReadWhole(input.patchPath, &shared.patch)) {
    return "error soak: cannot read the archive or the patch file";
  }
  const uint32_t count = Le32(shared.archive, 4);
  for (int32_t e : {input.replaced, input.plain}) {
    if (e < 0 || static_cast<uint32_t>(e) >= count || e > 4096) {
      return "error soak: entry out of range";
    }
  }
  if (input.loaders < 1 || input.loaders > 16 || input.firstLoads < 1 ||
      input.loads <= input.firstLoads) {
    return "error soak: thread count or load count out of range";
  }
  auto entryAt = [&](int32_t e) {
    return LoadedEntry{e, Le32(shared.archive, 8 + 8 * static_cast<size_t>(e)),
                       Le32(shared.archive, 12 + 8 * static_cast<size_t>(e))};
  };
  shared.entry = entryAt(input.replaced);
  soak.plain = entryAt(input.plain);
  soak.touchPath = input.touchPath;
  // With the folder changed all the time, the game registers less often, so
  // that the watch finds changes that no game registration took up yet.
  if (!soak.touchPath.empty()) shared.registrationPause = 300;
  shared.deadline = ~0ull;

  BeginThreadRuns();
  const ULONGLONG start = GetTickCount64();
  RunSoakPhase(soak, input.loaders, input.firstLoads);
  const Holdings first = Measure();
  const uint32_t registrationsFirst = shared.counts.registrations;
  RunSoakPhase(soak, input.loaders, input.firstLoads + (input.loads - input.firstLoads) / 2);
  const Holdings middle = Measure();
  RunSoakPhase(soak, input.loaders, input.loads);
  const Holdings last = Measure();
  const ULONGLONG milliseconds = GetTickCount64() - start;
  EndThreadRuns();

  const Counts& c = shared.counts;
  char line[400];
  std::snprintf(line, sizeof(line),
                "soak loads=%u patch=%u archive=%u wrong=%u failures=%u registrations=%u "
                "registrationsfirst=%u handlesfirst=%lu handlesmiddle=%lu handlesend=%lu "
                "privatefirst=%llu privatemiddle=%llu privateend=%llu ms=%llu touches=%u",
                c.loads.load(), c.patch.load(), c.archive.load(), soak.wrong.load(),
                c.failures.load(), c.registrations.load(), registrationsFirst,
                static_cast<unsigned long>(first.handles), static_cast<unsigned long>(middle.handles),
                static_cast<unsigned long>(last.handles),
                static_cast<unsigned long long>(first.privateBytes),
                static_cast<unsigned long long>(middle.privateBytes),
                static_cast<unsigned long long>(last.privateBytes), milliseconds,
                soak.touches.load());
  return line;
}

}  // namespace synth

// ---- Site timing ------------------------------------------------------------------

extern "C" void SiteLoopAsm(uint32_t count, uint32_t site, uint32_t eax, uint32_t esi);

// Host addresses that the previous detour writes out.
#define LOOP_FILE_READ_JOB 0x4D1A20
static_assert(host::kFileReadJobRoutine == LOOP_FILE_READ_JOB, "file-read job in the previous detour");

// SiteLoopAsm(count, site, eax, esi), cdecl: calls the code at `site`
// `count` times with EAX = eax and ECX = ESI = esi, as the game's loops
// enter the job dispatch site (ESI the job, EAX its routine) and the entry
// call site (ECX the archive, EAX the entry). The site's end must return
// (see RunDispatchBench and RunNamingBench).
DETOUR_FILE_ASM(
    DETOUR_LABEL(SiteLoopAsm)
    "  push ebx\n"
    "  push esi\n"
    "  push edi\n"
    "  push ebp\n"
    "  mov ebx, dword ptr [esp + 20]\n"
    "  mov ebp, dword ptr [esp + 24]\n"
    "  mov edi, dword ptr [esp + 28]\n"
    "  mov esi, dword ptr [esp + 32]\n"
    "  test ebx, ebx\n"
    "  jz 2f\n"
    "1:\n"
    "  mov ecx, esi\n"
    "  mov eax, edi\n"
    "  call ebp\n"
    "  dec ebx\n"
    "  jnz 1b\n"
    "2:\n"
    "  pop ebp\n"
    "  pop edi\n"
    "  pop esi\n"
    "  pop ebx\n"
    "  ret\n");

// PreviousDispatchDetourAsm: the library's site 1 detour in the form it
// had before jobs that are no file read took a path of their own, kept here as
// the baseline that the same run measures the detour against. It saves every
// register and the flags for every job. Only jobs that are no file read are
// timed, so its file-read branch stops the program.
extern "C" void PreviousDispatchDetourAsm();
DETOUR_FILE_ASM(
    DETOUR_LABEL(PreviousDispatchDetourAsm)
    "  pushfd\n"
    "  pushad\n"
    "  cmp dword ptr [esi+0x30], " DETOUR_STRING(LOOP_FILE_READ_JOB) "\n"
    "  jne 1f\n"
    "  int3\n"
    "1:\n"
    "  mov ecx, dword ptr [esi+0x34]\n"
    "  push ecx\n"
    "  call eax\n"
    "  add esp, 4\n"
    "  mov dword ptr [esi+4], 0\n"
    "  popad\n"
    "  popfd\n"
    "  ret\n");

namespace synth {

std::string RunDispatchBench(uint32_t count, bool previous) {
  // A job that is no file read, in the scratch area.
  uint8_t* job = reinterpret_cast<uint8_t*>(kScratch + 0xF0000);
  std::memset(job, 0, 0x40);
  WriteLe32(job + host::kJobRoutineOffset, static_cast<uint32_t>(kOtherJobRoutine));
  WriteLe32(job + host::kJobArgumentOffset, 0x00C0FFEEu);
  // The site's end returns instead of reaching the capture point.
  uint8_t* end = reinterpret_cast<uint8_t*>(host::kJobDispatchEnd);
  const uint8_t saved = end[0];
  end[0] = 0xC3;
  // The previous form is called in the detour's place (only where the
  // library's call is there).
  uint8_t* site = reinterpret_cast<uint8_t*>(host::kJobDispatchSite);
  const bool detour = site[0] == 0xE8;
  uint32_t call = 0;
  std::memcpy(&call, site + 1, 4);
  if (previous && detour) {
    const uint32_t to = Addr(reinterpret_cast<const void*>(&PreviousDispatchDetourAsm)) -
                        static_cast<uint32_t>(host::kJobDispatchSite + 5);
    std::memcpy(site + 1, &to, 4);
  }
  const uint32_t dispatch = static_cast<uint32_t>(host::kJobDispatchSite);
  SiteLoopAsm(count < 1000 ? count : 1000, dispatch, kOtherJobRoutine, Addr(job));  // warm-up
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  SiteLoopAsm(count, dispatch, kOtherJobRoutine, Addr(job));
  QueryPerformanceCounter(&stop);
  end[0] = saved;
  std::memcpy(site + 1, &call, 4);
  const double seconds =
      static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  char line[160];
  std::snprintf(line, sizeof(line), "dispatchbench count=%u site=%s ns=%.2f", count,
                !detour ? "host" : previous ? "previous" : "detour",
                count ? seconds * 1e9 / count : 0.0);
  return line;
}

}  // namespace synth

// ---- Naming timing --------------------------------------------------------------

namespace synth {

std::string RunNamingBench(uint32_t count, uint32_t archive, uint32_t entry) {
  // The site's end returns instead of reaching the capture point.
  uint8_t* end = reinterpret_cast<uint8_t*>(host::kEntryCallEnd);
  const uint8_t saved = end[0];
  end[0] = 0xC3;
  const uint32_t site = static_cast<uint32_t>(host::kEntryCallSite);
  SiteLoopAsm(count < 1000 ? count : 1000, site, entry, archive);  // warm-up
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  SiteLoopAsm(count, site, entry, archive);
  QueryPerformanceCounter(&stop);
  end[0] = saved;
  const double seconds =
      static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  const bool detour = *reinterpret_cast<const uint8_t*>(host::kEntryCallSite) == 0xE8;
  char line[160];
  std::snprintf(line, sizeof(line), "namebench count=%u site=%s ns=%.2f", count, detour ? "detour" : "host",
                count ? seconds * 1e9 / count : 0.0);
  return line;
}

}  // namespace synth
