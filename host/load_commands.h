#pragma once
// synthhost's commands that drive whole archive entry loads: the stress run
// and the soak run on several threads, and the job-dispatch timing. See synthhost.cpp.
#include <cstdint>
#include <string>

namespace synth {

struct StressInput {
  uint32_t seconds;      // time bound
  uint32_t loaders;      // threads loading the entry (1..16)
  uint32_t maxLoads;     // per loader thread
  int32_t archive;       // archive number
  int32_t entry;         // entry index
  std::string archivePath;  // the archive file: registered at site 10, read by the host
  std::string patchPath;    // the file that replaces the entry
};

// Runs the loads and the registrations; answers the result line, or an
// error text starting with "error ".
std::string RunStress(const StressInput& input);

// The soak run: `loaders` threads load the replaced and the plain entry in
// turn, `loads` loads in all, while another thread registers the archive
// again and again. After the first `firstLoads` loads every thread ends and
// the process's handle count and private bytes are taken; then the rest run
// and they are taken again at the end.
struct SoakInput {
  uint32_t loaders;         // 1..16
  uint32_t firstLoads;      // at least 1
  uint32_t loads;           // more than `firstLoads`
  int32_t archive;          // archive number
  int32_t replaced, plain;  // an entry with a patch file, one without
  std::string archivePath;  // the archive file: registered at site 10, read by the host
  std::string patchPath;    // the file that replaces `replaced`
  // When not empty: a file in a watched patch folder that one more thread
  // makes and deletes in turn while the loaders run, so that the library
  // registers the archive again from the watch as well as from the game.
  std::string touchPath;
};

// Answers the result line, or an error text starting with "error ".
std::string RunSoak(const SoakInput& input);

// How many handle values from 4 to 0xFFFC are open in this process: counted
// one by one, since Wine's process counters stay at 0.
uint32_t CountOpenHandles();

// Times `count` dispatches of a job that is no file read through site 1 as it
// is now, or (`previous`, once the library is loaded) with the previous form
// of the library's detour in its place; answers the result line.
std::string RunDispatchBench(uint32_t count, bool previous);

// Times `count` namings of one entry through site 2 as it is now; answers the
// result line.
std::string RunNamingBench(uint32_t count, uint32_t archive, uint32_t entry);

}  // namespace synth
