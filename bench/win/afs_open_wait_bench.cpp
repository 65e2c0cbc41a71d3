// How long a file-read job of the game waits while another thread opens a
// patch file.
//
// An archive of 64 entries is put into the img folder beside this program,
// with a patch file for each entry, and registered. Every patch-file open is
// made to take 20 ms (the open seam of afs/redirect_routines.h), as a virus
// scanner looking at each file can make it on Windows. One thread runs the
// read redirection of a file-read job bound to a patch file in a loop, as the
// game's job dispatch does, and keeps the longest time one call took. First
// it runs alone (the baseline); then the main thread loads entry after entry
// through every step (name, size, table size, event, close), each load
// opening its patch file. The program prints the longest wait of a job in
// both phases, and how many calls waited longer than 1 ms. A job that waits
// for the opens shows about the open's 20 ms; the goal is under 1 ms.
//
//   afs_open_wait_bench.exe [loads] [open-ms]
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "afs/redirect_routines.h"
#include "bench/win/bench_archive.h"
#include "bench/win/bench_timing.h"
#include "common/little_endian.h"
#include "patch/host_addresses.h"
#include "support/win_fixture.h"

namespace {

using bench::Now;

DWORD openDelay = 20;

void SlowOpen(const char*) { Sleep(openDelay); }

struct Reader {
  std::atomic<bool> stop{false};
  std::atomic<bool> reset{false};
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> slow{0};  // calls over 1 ms since the last reset
  std::atomic<double> longest{0};  // seconds, since the last reset
  uint8_t* job = nullptr;
};

DWORD WINAPI ReadJobs(void* parameter) {
  Reader& reader = *static_cast<Reader*>(parameter);
  double longest = 0;
  while (!reader.stop) {
    if (reader.reset.exchange(false)) {
      longest = 0;
      reader.longest = 0;
      reader.slow = 0;
    }
    const double t0 = Now();
    RedirectReadJob(reader.job);
    const double t = Now() - t0;
    if (t > 1e-3) ++reader.slow;
    if (t > longest) {
      longest = t;
      reader.longest = t;
    }
    ++reader.calls;
  }
  return 0;
}

// One load of `entry` of archive 5 through every step of the game.
void LoadEntry(int32_t entry, uint32_t event) {
  alignas(4) uint8_t record[0x20] = {};
  WriteLe32(record + host::kRecordArchiveOffset, 5);
  WriteLe32(record + host::kRecordEntryOffset, static_cast<uint32_t>(entry));
  NoteRequest(5, entry);
  const uint32_t size = ChooseRequestSize(record, 16);
  ChooseTableSize(size, 0, static_cast<uint32_t>(entry));
  BindPatchFile(event);
  ReleasePatchFile(event);
}

}  // namespace

int main(int argc, char** argv) {
  const int loads = argc > 1 ? std::atoi(argv[1]) : 60;
  if (argc > 2) openDelay = static_cast<DWORD>(std::atoi(argv[2]));
  if (loads <= 0) {
    std::fprintf(stderr, "usage: afs_open_wait_bench.exe [loads] [open-ms]\n");
    return 2;
  }
  constexpr uint32_t kEntries = 64;
  const std::string name = "open-wait-" + std::to_string(GetCurrentProcessId()) + ".afs";
  const std::string images = testsupport::BinFolder() + "\\img";
  CreateDirectoryA(images.c_str(), nullptr);
  const std::string archivePath = images + "\\" + name;
  testsupport::TempFolder patches("open-wait-bench");
  CreateDirectoryA(patches.Path().c_str(), nullptr);
  const std::string folder = patches / name;
  CreateDirectoryA(folder.c_str(), nullptr);
  if (!bench::WriteArchiveAndPatchFiles(archivePath, folder, kEntries)) {
    DeleteFileA(archivePath.c_str());
    return 1;
  }
  const std::vector<std::string> folders = {patches.Path()};
  LoadAfs(5, ("D:\\game\\img\\" + name).c_str(), folders);
  SetPatchFileOpenHook(SlowOpen);

  // The reader's request is bound to a patch file, so each of its calls
  // looks the binding up and asks the file for its position.
  const uint32_t readerEvent = 0x7FFF0000u;
  NoteRequest(5, 1);
  alignas(4) uint8_t record[0x20] = {};
  WriteLe32(record + host::kRecordArchiveOffset, 5);
  WriteLe32(record + host::kRecordEntryOffset, 1);
  ChooseRequestSize(record, 16);
  BindPatchFile(readerEvent);
  alignas(4) uint8_t request[0x40] = {};
  alignas(4) uint8_t job[0x40] = {};
  WriteLe32(request + host::kRequestEventOffset, readerEvent);
  WriteLe32(job + host::kJobRoutineOffset, static_cast<uint32_t>(host::kFileReadJobRoutine));
  WriteLe32(job + host::kJobArgumentOffset,
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request)));
  RedirectReadJob(job);
  const bool bound = ReadLe32(request + host::kRequestFileOffset) != 0;

  Reader reader;
  reader.job = job;
  HANDLE thread = CreateThread(nullptr, 0, ReadJobs, &reader, 0, nullptr);
  Sleep(300);
  reader.reset = true;
  Sleep(1000);
  const double idle = reader.longest;
  const uint64_t idleSlow = reader.slow;
  const uint64_t idleCalls = reader.calls;

  reader.reset = true;
  Sleep(50);
  const uint64_t before = reader.calls;
  const double t0 = Now();
  for (int i = 0; i < loads; ++i) {
    LoadEntry(2 + i % (kEntries - 2), 0x7FFE0000u + 4u * static_cast<uint32_t>(i));
  }
  const double loading = Now() - t0;
  const double during = reader.longest;
  const uint64_t duringSlow = reader.slow;
  const uint64_t duringCalls = reader.calls - before;
  reader.stop = true;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  ReleasePatchFile(readerEvent);
  SetPatchFileOpenHook(nullptr);
  DeleteFileA(archivePath.c_str());

  if (!bound) {
    std::fprintf(stderr, "the reader's request was not bound to a patch file\n");
    return 1;
  }
  std::printf("patch-file open: %lu ms each; loads: %d in %.0f ms\n",
              static_cast<unsigned long>(openDelay), loads, loading * 1e3);
  std::printf("longest wait of a file-read job, no loads:       %.3f ms (%llu calls, %llu over 1 ms)\n",
              idle * 1e3, static_cast<unsigned long long>(idleCalls),
              static_cast<unsigned long long>(idleSlow));
  std::printf("longest wait of a file-read job, during loads:   %.3f ms (%llu calls, %llu over 1 ms)\n",
              during * 1e3, static_cast<unsigned long long>(duringCalls),
              static_cast<unsigned long long>(duringSlow));
  return 0;
}
