#pragma once
// Live patch folders: with the archive module's `watch` setting on, the patch
// folders scanned for an archive are watched, and a change is picked up at the
// next naming of one of the archive's entries, without the game opening the
// archive again.
//
// No thread of its own. Each registration of an archive arms, before its
// scan (so that nothing changed during the scan is missed), change
// notifications over the per-archive folders it looks at: on each existing
// one, one for changes among its files and one on its parent for folders only
// (the folder renamed or removed); where a folder does not exist, one on its
// nearest existing parent, for folders only. At a naming:
//   1. the tick-count gate: at most once every kPatchWatchInterval ms per
//      archive, and for one thread only, does the check go on;
//   2. a zero-wait look at the archive's notifications; the signalled ones are
//      armed again at once;
//   3. when one was signalled (or a scan is owed, below): "AfsTrace: Patch folders of %s changed, scanned
//      again\n", then the archive is registered again exactly as the host's own
//      registration does it (its lines, its new notifications; the old ones
//      closed), before the naming goes on.
// A scan that puts no archive in place (the archive in img is missing or
// unreadable for a moment, say while a tool rewrites it) leaves the change
// owed: step 3 runs again at each of the next kPatchRescanRetries looks, with
// no new change needed, until one installs its archive; after that only a new
// change scans again, so an archive that stays missing costs no scan every
// quarter of a second for the rest of the game.
// A load bound to a patch file keeps its file; the new index serves the loads
// named after it.
//
// Out of memory (std::bad_alloc), a look or a registration is taken as no
// change: the caller catches it, and a change it consumed stays owed as above.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The least time between two looks at one archive's notifications. A zero
// wait costs a round trip to the Windows server under Wine (tens of
// microseconds), so the tick count stands in front of it.
constexpr uint32_t kPatchWatchInterval = 250;  // milliseconds

// How many more looks scan again, after a change whose scan installed no
// archive, without a new change: at least two seconds of namings.
constexpr int kPatchRescanRetries = 8;

// The gate in front of one archive's look. Tick counts are the system's
// millisecond count, which wraps around after 49.7 days; intervals are taken
// modulo 2^32. Thread-safe without a lock.
class PatchWatchGate {
 public:
  // Starts the interval afresh at `now`.
  void Restart(uint32_t now) { last_.store(now, std::memory_order_relaxed); }
  // True for one caller once kPatchWatchInterval ms have passed since the last
  // restart or true answer; that answer restarts the interval at `now`.
  // Every other caller, meanwhile or at the same time, gets false.
  bool Claim(uint32_t now) {
    uint32_t last = last_.load(std::memory_order_relaxed);
    if (now - last < kPatchWatchInterval) return false;
    return last_.compare_exchange_strong(last, now, std::memory_order_relaxed);
  }

 private:
  std::atomic<uint32_t> last_{0};
};

// ---- The Windows side (patch_watch_win.cpp) -------------------------------------

// Switches watching on or off (the `watch` attribute of the archive module).
// Set once, during the attach sequence, before any archive is registered.
void SetPatchFolderWatch(bool on);

class PatchFolderWatch;

// The notifications of one registration of an archive under `slot`, armed at
// construction (before the scan) when watching is on; nothing otherwise. Not
// installed, they are closed when this object ends, and the slot keeps the
// notifications of the archive that stays in force. `patchFolders` must
// outlive the slot's archive (it is the list the module keeps for the life of
// the process): the archive is scanned again with it.
// Out of memory while arming, the registration goes on unwatched (nothing is
// thrown). The caller serialises registrations (the scan lock).
class RegistrationWatch {
 public:
  RegistrationWatch(int32_t slot, const char* fileName,
                    const std::vector<std::string>& patchFolders);
  ~RegistrationWatch();
  RegistrationWatch(const RegistrationWatch&) = delete;
  RegistrationWatch& operator=(const RegistrationWatch&) = delete;

  // The registration put its archive into the slot: these notifications now
  // stand for it under `fileName`, and the slot's old ones are closed.
  void Install();

 private:
  int32_t slot_;
  std::string fileName_;
  const std::vector<std::string>* patchFolders_;
  PatchFolderWatch* watch_;
};

// Step 1 at a naming of an entry of archive `archive`: whether to look now.
// False at once when watching is off or the number is no slot.
bool PatchFolderCheckDue(int32_t archive);
// Step 2: whether the archive's folders changed since its notifications were
// armed (they are armed again), or a scan is still owed to an earlier change;
// `fileName` and `patchFolders` receive what the archive was registered with.
// The caller serialises it with registrations. May throw std::bad_alloc
// (copying the name), after the change is recorded as owed.
bool TakePatchFolderChange(int32_t archive, std::string* fileName,
                           const std::vector<std::string>** patchFolders);
