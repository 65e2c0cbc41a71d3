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
// Threads. There is one pending load for the whole process: the entry named
// last, with what its steps decided (replaced or not, its opened file). A
// thread that sizes an entry at the request-size step also makes that load
// its own, until its event, its next naming or its end. Each later step
// looks first for the load that it names itself, then for the thread's own,
// then takes the pending one; so a host that names an entry on one thread and
// goes on with it on another is served as with one pending entry, and a
// thread that holds a sized load of its own can still run a step of another
// thread's load. Which load each step uses:
//
//   step               load used                          afterwards
//   NoteRequest        a new pending load                 the thread's own load
//                                                         ends
//   ChooseRequestSize  the pending load if it is that     it is the pending load
//                      entry and no other thread's own,   and the thread's own
//                      else a new one
//   ChooseTableSize    the load of the (archive, entry)   the thread's table step
//                      that the host's size table names,  names it
//                      else the thread's own, else
//                      pending
//   TableSize          the load the thread's table step   -
//                      named, else as ChooseTableSize
//   BindPatchFile      the load the request names, else   a bound load is over for
//                      the one the thread's table step    every thread; the
//                      named, else the thread's own,      thread's own load ends
//                      else pending                       when it was used
//   RedirectRequest,   the binding of the event           -
//   ReleasePatchFile
//   ForgetThread       -                                  the thread's own load
//                                                         and its table naming end
//
// A load with no size step (the host named the entry and went straight on to
// its table size or its event) is the pending load, on whichever thread the
// steps run. A thread whose own load was evicted (below) or forgotten at its
// end has no load of its own: its later steps take the load their table step
// names, else the pending load, as a thread that never sized an entry. The
// game's event site hands no record of the request's entry, so the library's
// detour names none there; what names a request's entry at its event is then
// the table step that ran last on the same thread for a load still in
// progress (a naming or a size step on the thread clears that).
//
// A load that is neither pending nor any thread's own is forgotten at once
// and its opened file closed: a load that was only named holds its file until
// the next naming on any thread, one that was sized until its own thread's
// event, next naming or end. At most kMaxThreadLoads threads own a load; the
// load sized longest ago makes room. Thread ids are the caller's (the
// platform's thread id); the caller forgets a thread when it ends, so that a
// thread given the same id later inherits nothing.
//
// Not thread-safe: the caller holds one lock around every call, and may have
// the steps' trace lines and closes held back to run them after releasing it.
// A step that opens a patch file lets go of that lock for the open (through
// the StepLock given at construction) and takes it again to attach the file
// to its load, so no other thread's step waits on a file open. Another
// thread's step may then run meanwhile: if the load was forgotten, or another
// step attached a file first, the newly opened file is closed again.
#include <cstddef>
#include <cstdint>
#include <map>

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

// The lock the caller holds around each step, let go of while a step opens a
// patch file.
class StepLock {
 public:
  virtual ~StepLock();
  virtual void Unlock() = 0;
  virtual void Lock() = 0;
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
  // The threads that own a load at once, at most.
  static constexpr size_t kMaxThreadLoads = 64;
  // Bytes of a patch file path and its terminator.
  static constexpr size_t kPathBytes = 260;

  // Bytes of the lines one step may hold back (a step writes one line at
  // most, of at most one path and a short text).
  static constexpr size_t kLineBytes = 1024;
  // Handles one step may hold back to close (a step closes a few at most).
  static constexpr size_t kMaxClosings = 8;

  // Where the trace lines of the steps go.
  enum class LineMode {
    Traced,   // written by Trace as the step makes them
    Held,     // held until TakeLines, so that the caller can write them
              // after it let go of its lock
  };

  // Where the patch files that a step lets go of are closed.
  enum class CloseMode {
    Now,   // closed by the step
    Held,  // held until TakeClosings, so that the caller closes them after
           // it let go of its lock
  };

  // `lock`, when given, is let go of around every patch-file open.
  ReadRedirect(const PatchSource& source, PatchFiles& files,
               LineMode lines = LineMode::Traced, CloseMode closes = CloseMode::Now,
               StepLock* lock = nullptr);
  ReadRedirect(const ReadRedirect&) = delete;
  ReadRedirect& operator=(const ReadRedirect&) = delete;
  virtual ~ReadRedirect();

  // `thread` is the id of the host thread that runs the step.
  void NoteRequest(uint32_t thread, int32_t archive, int32_t entry);
  uint32_t ChooseRequestSize(uint32_t thread, int32_t archive, int32_t entry, uint32_t entrySize);
  uint32_t ChooseTableSize(uint32_t thread, uint32_t entrySize);
  // The same where the host's table names the entry: `named` is its archive
  // (-1 when unknown) and entry index. A load in progress for that entry is
  // used before the thread's own; with the archive unknown, only when one
  // load in progress has that entry index.
  uint32_t ChooseTableSize(uint32_t thread, PendingRequest named, uint32_t entrySize);
  void BindPatchFile(uint32_t thread, uint32_t event);
  // The same for a request that names its entry `named` (archive -1 when
  // unknown), looked for as by ChooseTableSize before anything else.
  void BindPatchFile(uint32_t thread, uint32_t event, PendingRequest named);
  // `thread` ended: its own load is forgotten (its file closed unless it is
  // the pending load) and its table naming dropped.
  void ForgetThread(uint32_t thread);
  // `request` is the host's ReadRequest record of a file-read job (its
  // fields at the offsets of patch/host_addresses.h).
  void RedirectRequest(uint8_t* request);
  // The same for a request whose event handle is `event`: false when no
  // patch file is bound to it; else true with the bound file and its current
  // position, which the caller writes into the request.
  bool Redirection(uint32_t event, uint32_t* file, uint32_t* position);
  void ReleasePatchFile(uint32_t handle);

  // With LineMode::Held: copies the lines held since the last call into
  // `out` (cut to `capacity` - 1 bytes, terminated) and forgets them;
  // answers their length.
  size_t TakeLines(char* out, size_t capacity);
  // With CloseMode::Held: copies the handles held to close since the last
  // call into `out` (at most kMaxClosings) and forgets them; answers their
  // count. The caller closes them.
  size_t TakeClosings(uint32_t* out);

  // The entry pending for a step on `thread`.
  PendingRequest Pending(uint32_t thread) const;
  // The size the last ChooseRequestSize of that load answered (0 when none).
  uint32_t RequestSize(uint32_t thread) const;
  // The table size to hand again on `thread`: the last ChooseTableSize answer
  // of the load the thread's table step named, else of the load a step
  // there uses, or else the process's last answer.
  uint32_t TableSize(uint32_t thread) const;
  // The patch file bound to an event handle, 0 when none.
  uint32_t BoundFile(uint32_t event) const;
  size_t BindingCount() const { return handleMap_.size(); }
  // The threads that own a load.
  size_t LoadCount() const;
  // The patch files opened for loads and not yet bound to an event.
  size_t PreparedFileCount() const;

 private:
  // What the steps of a load decided, at the first step that asked; later
  // steps of the same load keep to it.
  enum class FileState {
    NotAsked,      // no step has asked yet
    NotReplaced,   // the entry is not replaced (or its archive is unknown)
    Open,          // the patch file is open, fileHandle_ and fileSize_ hold it
    Failed,        // the patch file could not be opened
  };

  struct Load {
    bool inUse = false;
    uint32_t id = 0;     // tells the load from a later one in the same place
    bool tabled = false;  // a table step named it, on `tableThread`
    uint32_t tableThread = 0;
    uint64_t tableOrder = 0;  // when (a count of table steps)
    bool owned = false;  // sized by `owner` at the request-size step
    uint32_t owner = 0;
    uint64_t sized = 0;  // when it was last sized (a count of sizings)
    PendingRequest pending = kNoPendingRequest;
    uint32_t requestSize = 0;
    uint32_t tableSize = 0;
    bool tableSizeChosen = false;
    FileState fileState = FileState::NotAsked;
    uint32_t fileHandle = 0;
    uint32_t fileSize = 0;
    char filePath[kPathBytes] = {};
  };

  Load* OwnLoad(uint32_t thread);
  const Load* OwnLoad(uint32_t thread) const;
  // The load a step on `thread` uses: its own, else the pending one.
  Load* LoadFor(uint32_t thread);
  const Load* LoadFor(uint32_t thread) const;
  // The load in progress that the table step last named on `thread`, or null.
  Load* TabledLoad(uint32_t thread);
  const Load* TabledLoad(uint32_t thread) const;
  // The load in progress for `named`, or null (see ChooseTableSize).
  Load* NamedLoad(PendingRequest named);
  // Drops the table naming of `thread`.
  void Untable(uint32_t thread);
  // The load in use with `id`, or null.
  Load* FindLoad(uint32_t id);
  // Closes `handle` now or holds it for TakeClosings.
  void CloseFile(uint32_t handle);
  // Makes a fresh load for (archive, entry) the pending one; the load that
  // was pending is forgotten unless a thread owns it.
  Load& NewPendingLoad(int32_t archive, int32_t entry);
  // `thread` owns no load any more (the load is forgotten if loose).
  void Disown(uint32_t thread);
  // Makes `thread` the owner of `load`, making room when needed.
  void Own(Load& load, uint32_t thread);
  // Forgets `load` (closing its opened file) when it is neither pending nor
  // owned.
  void ForgetIfLoose(Load& load);
  // Opens the load's patch file unless it was asked for already, letting go
  // of the step lock for the open. Answers the load found again after the
  // open (null when it was forgotten meanwhile) and, in `open`, whether it
  // is served from an open patch file.
  Load* PrepareFile(Load* load, bool* open);

  // One trace line, formatted as by Trace.
  void Line(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  const PatchSource& source_;
  PatchFiles& files_;
  LineMode lines_;
  CloseMode closes_;
  StepLock* lock_;
  uint32_t closing_[kMaxClosings] = {};
  size_t closingCount_ = 0;
  uint32_t nextId_ = 0;
  uint64_t tableSteps_ = 0;
  char held_[kLineBytes] = {};
  size_t heldLength_ = 0;
  // Every thread's own load and the pending one.
  Load loads_[kMaxThreadLoads + 1];
  Load* pending_ = nullptr;
  uint64_t sizings_ = 0;
  uint32_t lastTableSize_ = 0;  // the process's last ChooseTableSize answer
  PatchHandleMap handleMap_;
};
