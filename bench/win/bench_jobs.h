#pragma once
// The game's job dispatch as the Windows benchmarks of the archive module
// model it: one thread that runs the read redirection of one file-read job in
// a loop and keeps how long the calls took.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "afs/redirect_routines.h"
#include "bench/win/bench_timing.h"
#include "common/little_endian.h"
#include "patch/host_addresses.h"

namespace bench {

// A file-read job as the game's dispatch hands it over: the job names the
// file-read routine and, as its argument, a request whose event is `event`.
struct FileReadJob {
  explicit FileReadJob(uint32_t event) {
    WriteLe32(request + host::kRequestEventOffset, event);
    WriteLe32(job + host::kJobRoutineOffset, static_cast<uint32_t>(host::kFileReadJobRoutine));
    WriteLe32(job + host::kJobArgumentOffset,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request)));
  }
  FileReadJob(const FileReadJob&) = delete;
  FileReadJob& operator=(const FileReadJob&) = delete;

  alignas(4) uint8_t request[0x40] = {};
  alignas(4) uint8_t job[0x40] = {};
};

// Runs RedirectReadJob(`job`) in a loop on a thread of its own from
// construction until Stop (or destruction). `job` must stay valid until
// then. The figures cover the calls since the last Reset: a Reset takes
// effect before the thread's next call, so the caller lets a little time
// pass before it counts on it.
class JobReader {
 public:
  explicit JobReader(uint8_t* job) : job_(job) {
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }
  ~JobReader() { Stop(); }
  JobReader(const JobReader&) = delete;
  JobReader& operator=(const JobReader&) = delete;

  // Ends the loop and waits for the thread.
  void Stop() {
    if (thread_ == nullptr) return;
    stop_ = true;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  void Reset() { reset_ = true; }
  // The longest call since the last Reset, in seconds.
  double Longest() const { return longest_; }
  // The calls over 1 ms since the last Reset.
  uint64_t Slow() const { return slow_; }
  // The calls since the start.
  uint64_t Calls() const { return calls_; }

 private:
  static DWORD WINAPI Run(void* parameter) {
    JobReader& reader = *static_cast<JobReader*>(parameter);
    double longest = 0;
    while (!reader.stop_) {
      if (reader.reset_.exchange(false)) {
        longest = 0;
        reader.longest_ = 0;
        reader.slow_ = 0;
      }
      const double t0 = Now();
      RedirectReadJob(reader.job_);
      const double t = Now() - t0;
      if (t > 1e-3) ++reader.slow_;
      if (t > longest) {
        longest = t;
        reader.longest_ = t;
      }
      ++reader.calls_;
    }
    return 0;
  }

  uint8_t* job_;
  HANDLE thread_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reset_{false};
  std::atomic<uint64_t> calls_{0};
  std::atomic<uint64_t> slow_{0};
  std::atomic<double> longest_{0};
};

}  // namespace bench
