#include "crash/recent_reads.h"

#include <atomic>
#include <cstring>

#include "common/bounded_copy.h"

namespace crash {
namespace {

// A record and the sequence number it holds: 0 while it is empty or being
// written. A reader copies the record between two loads of the number and
// keeps the copy only when both give the same nonzero number.
struct Slot {
  std::atomic<uint32_t> sequence{0};
  PatchRead read;
};

Slot slots[kKeptReads];
std::atomic<uint32_t> lastSequence{0};

}  // namespace

void NotePatchRead(uint32_t thread, int32_t archive, const char* archiveName, int32_t entry,
                   const char* path, uint32_t size, uint32_t file) {
  const uint32_t sequence = lastSequence.fetch_add(1) + 1;
  if (sequence == 0) return;  // after 2^32 reads: 0 means "empty"
  Slot& slot = slots[sequence % kKeptReads];
  slot.sequence.store(0);
  PatchRead& read = slot.read;
  read.sequence = sequence;
  read.thread = thread;
  read.archive = archive;
  read.entry = entry;
  read.size = size;
  read.file = file;
  ForwardCopy(read.archiveName, sizeof(read.archiveName), archiveName);
  ForwardCopy(read.path, sizeof(read.path), path);
  slot.sequence.store(sequence);
}

size_t RecentPatchReads(PatchRead* out, size_t capacity) {
  size_t count = 0;
  PatchRead copy;
  for (Slot& slot : slots) {
    const uint32_t before = slot.sequence.load();
    if (before == 0) continue;
    std::memcpy(static_cast<void*>(&copy), &slot.read, sizeof(PatchRead));
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (slot.sequence.load() != before || copy.sequence != before) continue;
    // Newest first, the newest `capacity` kept: an insertion into the
    // copies made so far.
    size_t at = count < capacity ? count : capacity;
    while (at > 0 && out[at - 1].sequence < copy.sequence) {
      if (at < capacity) out[at] = out[at - 1];
      --at;
    }
    if (at < capacity) {
      out[at] = copy;
      if (count < capacity) ++count;
    }
  }
  return count;
}

void ForgetPatchReads() {
  for (Slot& slot : slots) slot.sequence.store(0);
  lastSequence.store(0);
}

}  // namespace crash
