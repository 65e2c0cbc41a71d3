#pragma once
// The patch files the game read last, for the crash report: a fixed ring of
// records that the read path fills without a lock and without allocating,
// and that a crashing thread can copy out at any moment, even when it
// stopped in the middle of a record.
#include <cstddef>
#include <cstdint>

namespace crash {

// One patch file bound to a load of the game.
struct PatchRead {
  static constexpr size_t kNameBytes = 64;    // archive name and terminator
  static constexpr size_t kPathBytes = 260;   // patch file path and terminator

  uint32_t sequence = 0;  // 1 for the first read of the process, and so on
  uint32_t thread = 0;    // the game's thread that bound the file
  int32_t archive = -1;
  int32_t entry = -1;
  uint32_t size = 0;      // the patch file's size handed to the game
  uint32_t file = 0;      // the open file's handle value
  char archiveName[kNameBytes] = {};
  char path[kPathBytes] = {};
};

// The reads kept: the newest ones, older ones overwritten.
constexpr size_t kKeptReads = 16;

// Records that the patch file `path` (`size` bytes, open as `file`) now
// serves entry `entry` of archive `archive` (named `archiveName`) for the
// game's thread `thread`. Texts too long are cut. Never blocks, never
// allocates. Callers may run at once on several threads; a record that two
// callers race for keeps one of them whole.
void NotePatchRead(uint32_t thread, int32_t archive, const char* archiveName, int32_t entry,
                   const char* path, uint32_t size, uint32_t file);

// Copies the newest kept reads, newest first, into `out` (at most
// `capacity` of them), and answers how many. A record being written at that moment is left out.
// Never blocks, never allocates: safe on a thread that stopped anywhere.
size_t RecentPatchReads(PatchRead* out, size_t capacity);

// Forgets every read (for tests).
void ForgetPatchReads();

}  // namespace crash
