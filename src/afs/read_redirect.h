#pragma once
// The bookkeeping behind the archive read detours: which entry the host named
// last, the sizes handed to it, and which patch file serves which read
// request. Nothing here touches the platform: the archives are asked through
// PatchSource and the files are opened, positioned and closed through
// PatchFiles, so that the whole sequence also runs in the native tests.
//
// The load of one entry, in the order the host goes through it:
//   NoteRequest        the host names (archive, entry); traced
//   ChooseRequestSize  the host sets up the read size (and names the entry again)
//   ChooseTableSize    the host reads the size from its own table
//   BindPatchFile      the host created the request's event
//   RedirectRequest    each run of the request's read job
//   ReleasePatchFile   the host closes the event
//
// A replaced entry's patch file is opened at the first size step (or, when the
// host took no size through the detours, at the event), so the size handed to
// the host is always that of the file the request will read. When it cannot
// be opened, the entry is served from the archive with the host's own sizes,
// and one line says so. A binding still held under an event handle value
// that the host creates again (its old event closed elsewhere than at the
// close site) is dropped and its file closed at that creation, whatever the
// new event binds. Handle values are 32-bit, as in the host.
//
// Each host thread has a load of its own: the steps that name an entry
// (NoteRequest, ChooseRequestSize) start or continue the calling thread's
// load, and its other steps use that load, so loads that run all their steps
// on one thread never take each other's entry, sizes or file, whatever the
// other threads do meanwhile. A step on a thread that has no load of its own
// in progress uses the load named last in the whole process, so a host that
// names an entry on one thread and goes on with it on another is served as
// when there was one pending entry for the whole process. A load is over at
// its event: when a patch file was bound to it, nothing is pending any more;
// otherwise its entry stays the process's last named one until another is
// named. A load whose thread names another entry before its event is
// replaced (its opened file closed); at most kMaxThreadLoads threads have a
// load in progress, and the one named longest ago makes room (its file
// closed). Thread ids are the caller's (the platform's thread id).
//
// Not thread-safe: the caller holds one lock around every call.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PendingRequest {
  int32_t archive;
  int32_t entry;
};
constexpr PendingRequest kNoPendingRequest = {-1, -1};

// Event handle of a read request -> the open patch file serving it.
using PatchHandleMap = std::map<uint32_t, uint32_t>;

// What the routines ask of the archive set.
class PatchSource {
 public:
  virtual ~PatchSource();
  // The name the archive was last loaded under; "" when there is none.
  virtual const char* ArchiveName(int32_t archive) const = 0;
  // Whether the entry is replaced (false when there is no such archive).
  virtual bool IsPatched(int32_t archive, int32_t entry) const = 0;
  // The replaced entry's patch file path.
  virtual const char* PatchPath(int32_t archive, int32_t entry) const = 0;
};

// The patch files, as synchronous read handles.
class PatchFiles {
 public:
  virtual ~PatchFiles();
  // Opens an existing file for reading; answers false when it cannot.
  virtual bool Open(const char* path, uint32_t* handle, uint32_t* size) = 0;
  // The handle's current file position (low 32 bits).
  virtual uint32_t Position(uint32_t handle) = 0;
  virtual void Close(uint32_t handle) = 0;
};

class ReadRedirect {
 public:
  // The threads with a load in progress at once, at most.
  static constexpr size_t kMaxThreadLoads = 64;

  ReadRedirect(const PatchSource& source, PatchFiles& files);
  ReadRedirect(const ReadRedirect&) = delete;
  ReadRedirect& operator=(const ReadRedirect&) = delete;
  virtual ~ReadRedirect();

  // `thread` is the id of the host thread that runs the step.
  void NoteRequest(uint32_t thread, int32_t archive, int32_t entry);
  uint32_t ChooseRequestSize(uint32_t thread, int32_t archive, int32_t entry, uint32_t entrySize);
  uint32_t ChooseTableSize(uint32_t thread, uint32_t entrySize);
  void BindPatchFile(uint32_t thread, uint32_t event);
  // `request` is the host's ReadRequest record of a file-read job (its
  // fields at the offsets of patch/host_addresses.h).
  void RedirectRequest(uint8_t* request);
  void ReleasePatchFile(uint32_t handle);

  // The entry pending for a step on `thread`.
  PendingRequest Pending(uint32_t thread) const;
  // The size the last ChooseRequestSize of that load answered (0 when none).
  uint32_t RequestSize(uint32_t thread) const;
  // The table size to hand again on `thread`: the last ChooseTableSize answer
  // of the load a step there uses, or else the process's last answer.
  uint32_t TableSize(uint32_t thread) const;
  // The patch file bound to an event handle, 0 when none.
  uint32_t BoundFile(uint32_t event) const;
  size_t BindingCount() const { return handleMap_.size(); }
  // The threads with a load in progress.
  size_t LoadCount() const { return loads_.size(); }

 private:
  // What the steps of a load decided, at the first step that asked; later
  // steps of the same load keep to it.
  enum class FileState { kNotAsked, kNotReplaced, kOpen, kFailed };

  struct Load {
    uint32_t thread = 0;
    uint64_t named = 0;  // when it was last named (a count of namings)
    PendingRequest pending = kNoPendingRequest;
    uint32_t requestSize = 0;
    uint32_t tableSize = 0;
    bool tableSizeChosen = false;
    FileState fileState = FileState::kNotAsked;
    uint32_t fileHandle = 0;
    uint32_t fileSize = 0;
    std::string filePath;
  };

  // Where the load named last in the process is: in loads_ under
  // lastThread_, or (its event bound nothing) in endedLast_.
  enum class Last { kNone, kInProgress, kEnded };

  Load* OwnLoad(uint32_t thread);
  const Load* OwnLoad(uint32_t thread) const;
  // The load a step on `thread` uses: its own, else the one named last.
  Load* LoadFor(uint32_t thread);
  const Load* LoadFor(uint32_t thread) const;
  // The calling thread's load for a naming step, made when it has none.
  Load& NamingLoad(uint32_t thread);
  // Ends `load` (in loads_): it is no longer its thread's. When it is the one
  // named last and `keepPending`, it stays the process's pending entry.
  void EndLoad(Load* load, bool keepPending);
  void ForgetEndedLast();

  void MakePending(Load& load, int32_t archive, int32_t entry);
  // Forgets what the load decided and handed out (its opened file closed).
  void StartAfresh(Load& load);
  // Opens the load's patch file unless it was asked for already; answers
  // whether the load is served from an open patch file.
  bool PrepareFile(Load& load);
  void DropPreparedFile(Load& load);

  const PatchSource& source_;
  PatchFiles& files_;
  std::vector<Load> loads_;  // at most one per thread
  Last last_ = Last::kNone;
  uint32_t lastThread_ = 0;
  Load endedLast_;
  uint64_t namings_ = 0;
  uint32_t lastTableSize_ = 0;  // the process's last ChooseTableSize answer
  PatchHandleMap handleMap_;
};
