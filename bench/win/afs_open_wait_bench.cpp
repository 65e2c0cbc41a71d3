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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "afs/redirect_routines.h"
#include "bench/win/bench_archive.h"
#include "bench/win/bench_jobs.h"
#include "bench/win/bench_timing.h"
#include "common/little_endian.h"
#include "patch/host_addresses.h"

namespace {

using bench::Now;

constexpr int32_t kArchive = 5;
constexpr uint32_t kEntries = 64;

DWORD openDelay = 20;

void SlowOpen(const char*) { Sleep(openDelay); }

// Names `entry` of the archive and sizes its load, as the game's first two
// steps of a load do; with a patch file, the sizing opens it. Answers the
// size handed to the game.
uint32_t NameAndSize(int32_t entry) {
  alignas(4) uint8_t record[0x20] = {};
  WriteLe32(record + host::kRecordArchiveOffset, kArchive);
  WriteLe32(record + host::kRecordEntryOffset, static_cast<uint32_t>(entry));
  NoteRequest(kArchive, entry);
  return ChooseRequestSize(record, 16);
}

// One load of `entry` through every step of the game, its read request's
// event being `event`.
void LoadEntry(int32_t entry, uint32_t event) {
  const uint32_t size = NameAndSize(entry);
  ChooseTableSize(size, 0, static_cast<uint32_t>(entry));
  BindPatchFile(event);
  ReleasePatchFile(event);
}

// Binds entry 1's patch file to the read request of `job`, so that each run
// of the job looks the binding up and asks the file for its position.
// Whether the request now names the file.
bool BindToPatchFile(bench::FileReadJob* job, uint32_t event) {
  NameAndSize(1);
  BindPatchFile(event);
  RedirectReadJob(job->job);
  return ReadLe32(job->request + host::kRequestFileOffset) != 0;
}

// The figures of one phase of the reader.
struct Phase {
  double longest = 0;   // seconds
  uint64_t slow = 0;    // calls over 1 ms
  uint64_t calls = 0;
};

void PrintPhase(const char* label, const Phase& phase) {
  std::printf("longest wait of a file-read job, %s %.3f ms (%llu calls, %llu over 1 ms)\n", label,
              phase.longest * 1e3, static_cast<unsigned long long>(phase.calls),
              static_cast<unsigned long long>(phase.slow));
}

}  // namespace

int main(int argc, char** argv) {
  const int loads = argc > 1 ? std::atoi(argv[1]) : 60;
  if (argc > 2) openDelay = static_cast<DWORD>(std::atoi(argv[2]));
  if (loads <= 0) {
    std::fprintf(stderr, "usage: afs_open_wait_bench.exe [loads] [open-ms]\n");
    return 2;
  }
  bench::ImgArchive archive("open-wait-bench", kEntries);
  if (!archive.Written()) return 1;
  LoadAfs(kArchive, archive.HostPath().c_str(), archive.PatchFolders());
  SetPatchFileOpenHook(SlowOpen);

  const uint32_t readerEvent = 0x7FFF0000u;
  bench::FileReadJob job(readerEvent);
  const bool bound = BindToPatchFile(&job, readerEvent);

  bench::JobReader reader(job.job);
  Sleep(300);
  reader.Reset();
  Sleep(1000);
  const Phase idle{reader.Longest(), reader.Slow(), reader.Calls()};

  reader.Reset();
  Sleep(50);
  const uint64_t before = reader.Calls();
  const double t0 = Now();
  for (int i = 0; i < loads; ++i) {
    LoadEntry(2 + i % (kEntries - 2), 0x7FFE0000u + 4u * static_cast<uint32_t>(i));
  }
  const double loading = Now() - t0;
  const Phase during{reader.Longest(), reader.Slow(), reader.Calls() - before};
  reader.Stop();
  ReleasePatchFile(readerEvent);
  SetPatchFileOpenHook(nullptr);

  if (!bound) {
    std::fprintf(stderr, "the reader's request was not bound to a patch file\n");
    return 1;
  }
  std::printf("patch-file open: %lu ms each; loads: %d in %.0f ms\n",
              static_cast<unsigned long>(openDelay), loads, loading * 1e3);
  PrintPhase("no loads:      ", idle);
  PrintPhase("during loads:  ", during);
  return 0;
}
