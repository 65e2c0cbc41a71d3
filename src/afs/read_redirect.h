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
// and one line says so. A binding that a reused event handle replaces closes
// its file. Handle values are 32-bit, as in the host.
//
// There is one pending entry for the whole process: the host is relied on to
// name, size and create the event of one entry at a time. Not thread-safe:
// the caller holds one lock around every call.
#include <cstdint>
#include <map>
#include <string>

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
  ReadRedirect(const PatchSource& source, PatchFiles& files);
  ReadRedirect(const ReadRedirect&) = delete;
  ReadRedirect& operator=(const ReadRedirect&) = delete;
  virtual ~ReadRedirect();

  void NoteRequest(int32_t archive, int32_t entry);
  uint32_t ChooseRequestSize(int32_t archive, int32_t entry, uint32_t entrySize);
  uint32_t ChooseTableSize(uint32_t entrySize);
  void BindPatchFile(uint32_t event);
  // `request` is the host's ReadRequest record of a file-read job (its
  // fields at the offsets of patch/host_addresses.h).
  void RedirectRequest(uint8_t* request);
  void ReleasePatchFile(uint32_t handle);

  PendingRequest Pending() const { return pending_; }
  uint32_t RequestSize() const { return requestSize_; }
  uint32_t TableSize() const { return tableSize_; }
  // The patch file bound to an event handle, 0 when none.
  uint32_t BoundFile(uint32_t event) const;
  size_t BindingCount() const { return handleMap_.size(); }

 private:
  // What the steps of the pending entry's load decided, at the first step
  // that asked; later steps of the same load keep to it.
  enum class FileState { kNotAsked, kNotReplaced, kOpen, kFailed };

  void MakePending(int32_t archive, int32_t entry);
  // Opens the pending entry's patch file unless it was asked for already;
  // answers whether the pending entry is served from an open patch file.
  bool PreparePendingFile();
  void DropPreparedFile();

  const PatchSource& source_;
  PatchFiles& files_;
  PendingRequest pending_ = kNoPendingRequest;
  uint32_t requestSize_ = 0;
  uint32_t tableSize_ = 0;
  FileState fileState_ = FileState::kNotAsked;
  uint32_t fileHandle_ = 0;
  uint32_t fileSize_ = 0;
  std::string filePath_;
  PatchHandleMap handleMap_;
};
