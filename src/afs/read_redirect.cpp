#include "afs/read_redirect.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/little_endian.h"
#include "common/trace.h"
#include "crash/recent_reads.h"
#include "patch/host_addresses.h"

PatchSource::~PatchSource() = default;
PatchFiles::~PatchFiles() = default;
StepLock::~StepLock() = default;

ReadRedirect::ReadRedirect(const PatchSource& source, PatchFiles& files, LineMode lines,
                           CloseMode closes, StepLock* lock)
    : source_(source), files_(files), lines_(lines), closes_(closes), lock_(lock) {}

void ReadRedirect::Line(const char* format, ...) {
  // Every naming passes here: with both outputs off, nothing is formatted.
  if (!TraceIsOn()) return;
  va_list args;
  va_start(args, format);
  if (lines_ == LineMode::Traced) {
    char line[kLineBytes];
    const int n = std::vsnprintf(line, sizeof(line), format, args);
    if (n >= 0) Trace("%s", line);
  } else if (heldLength_ < sizeof(held_) - 1) {
    const int n =
        std::vsnprintf(held_ + heldLength_, sizeof(held_) - heldLength_, format, args);
    if (n > 0) {
      heldLength_ += static_cast<size_t>(n);
      if (heldLength_ > sizeof(held_) - 1) heldLength_ = sizeof(held_) - 1;
    }
  }
  va_end(args);
}

size_t ReadRedirect::TakeLines(char* out, size_t capacity) {
  size_t n = heldLength_ < capacity ? heldLength_ : (capacity > 0 ? capacity - 1 : 0);
  if (capacity > 0) {
    std::memcpy(out, held_, n);
    out[n] = '\0';
  }
  heldLength_ = 0;
  held_[0] = '\0';
  return n;
}

size_t ReadRedirect::TakeClosings(uint32_t* out) {
  const size_t n = closingCount_;
  for (size_t i = 0; i < n; ++i) out[i] = closing_[i];
  closingCount_ = 0;
  return n;
}

void ReadRedirect::CloseFile(uint32_t handle) {
  // A step holds back a few closes at most; should the room ever run out,
  // the file is closed at once rather than leaked.
  if (closes_ == CloseMode::Held && closingCount_ < kMaxClosings) {
    closing_[closingCount_++] = handle;
  } else {
    files_.Close(handle);
  }
}

// The bound patch files are the process's until it ends: nothing is closed here.
ReadRedirect::~ReadRedirect() = default;

ReadRedirect::Load* ReadRedirect::OwnLoad(uint32_t thread) {
  return const_cast<Load*>(static_cast<const ReadRedirect*>(this)->OwnLoad(thread));
}

const ReadRedirect::Load* ReadRedirect::OwnLoad(uint32_t thread) const {
  for (const Load& load : loads_) {
    if (load.inUse && load.owned && load.owner == thread) return &load;
  }
  return nullptr;
}

ReadRedirect::Load* ReadRedirect::LoadFor(uint32_t thread) {
  return const_cast<Load*>(static_cast<const ReadRedirect*>(this)->LoadFor(thread));
}

const ReadRedirect::Load* ReadRedirect::LoadFor(uint32_t thread) const {
  const Load* own = OwnLoad(thread);
  return own != nullptr ? own : pending_;
}

const ReadRedirect::Load* ReadRedirect::TabledLoad(uint32_t thread) const {
  const Load* last = nullptr;
  for (const Load& load : loads_) {
    if (!load.inUse || !load.tabled || load.tableThread != thread) continue;
    if (last == nullptr || load.tableOrder > last->tableOrder) last = &load;
  }
  return last;
}

ReadRedirect::Load* ReadRedirect::TabledLoad(uint32_t thread) {
  return const_cast<Load*>(static_cast<const ReadRedirect*>(this)->TabledLoad(thread));
}

ReadRedirect::Load* ReadRedirect::NamedLoad(PendingRequest named) {
  if (named.entry < 0) return nullptr;
  Load* found = nullptr;
  for (Load& load : loads_) {
    if (!load.inUse || load.pending.entry != named.entry) continue;
    if (named.archive != -1) {
      if (load.pending.archive == named.archive) return &load;
      continue;
    }
    // The archive unknown: the entry index names a load only when no other
    // load in progress has the same index.
    if (found != nullptr) return nullptr;
    found = &load;
  }
  return found;
}

void ReadRedirect::Untable(uint32_t thread) {
  for (Load& load : loads_) {
    if (load.inUse && load.tabled && load.tableThread == thread) load.tabled = false;
  }
}

ReadRedirect::Load* ReadRedirect::FindLoad(uint32_t id) {
  for (Load& load : loads_) {
    if (load.inUse && load.id == id) return &load;
  }
  return nullptr;
}

ReadRedirect::Load& ReadRedirect::NewPendingLoad(int32_t archive, int32_t entry) {
  if (pending_ != nullptr) {
    Load* old = pending_;
    pending_ = nullptr;
    ForgetIfLoose(*old);
  }
  // At most kMaxThreadLoads loads are owned and none is loose now, so one of
  // the kMaxThreadLoads + 1 places is free.
  Load* fresh = &loads_[0];
  for (Load& load : loads_) {
    if (!load.inUse) {
      fresh = &load;
      break;
    }
  }
  *fresh = Load();
  fresh->inUse = true;
  fresh->id = ++nextId_;
  fresh->pending = {archive, entry};
  pending_ = fresh;
  return *fresh;
}

void ReadRedirect::Disown(uint32_t thread) {
  if (Load* own = OwnLoad(thread)) {
    own->owned = false;
    ForgetIfLoose(*own);
  }
}

void ReadRedirect::Own(Load& load, uint32_t thread) {
  if (load.owned && load.owner == thread) return;
  Disown(thread);
  size_t owned = 0;
  Load* oldest = nullptr;
  for (Load& other : loads_) {
    if (!other.inUse || !other.owned) continue;
    ++owned;
    if (oldest == nullptr || other.sized < oldest->sized) oldest = &other;
  }
  if (owned >= kMaxThreadLoads && oldest != nullptr) {
    // A thread that sized an entry and never went on (or is gone).
    oldest->owned = false;
    ForgetIfLoose(*oldest);
  }
  load.owned = true;
  load.owner = thread;
}

void ReadRedirect::ForgetIfLoose(Load& load) {
  if (load.owned || &load == pending_) return;
  if (load.fileState == FileState::Open) CloseFile(load.fileHandle);
  load = Load();
}

ReadRedirect::Load* ReadRedirect::PrepareFile(Load* load, bool* open) {
  *open = false;
  if (load->fileState == FileState::NotAsked && load->pending.archive != -1) {
    if (!source_.IsPatched(load->pending.archive, load->pending.entry)) {
      load->fileState = FileState::NotReplaced;
      return load;
    }
    // What the open needs is copied first: the archive may be replaced, and
    // the load's place reused, while the lock is let go of.
    char path[kPathBytes];
    const char* from = source_.PatchPath(load->pending.archive, load->pending.entry);
    size_t length = 0;
    while (length + 1 < kPathBytes && from[length] != '\0') ++length;
    std::memcpy(path, from, length);
    path[length] = '\0';
    const uint32_t id = load->id;
    uint32_t handle = 0;
    uint32_t size = 0;
    if (lock_ != nullptr) lock_->Unlock();
    const bool opened = files_.Open(path, &handle, &size);
    if (lock_ != nullptr) lock_->Lock();
    load = FindLoad(id);
    if (load == nullptr) {
      // Forgotten meanwhile (another thread named an entry): nobody wants
      // the file any more.
      if (opened) CloseFile(handle);
      return nullptr;
    }
    if (load->fileState != FileState::NotAsked) {
      // Another step of the same load opened it first and is kept.
      if (opened) CloseFile(handle);
    } else if (opened) {
      load->fileState = FileState::Open;
      load->fileHandle = handle;
      load->fileSize = size;
      std::memcpy(load->filePath, path, length + 1);
    } else {
      // Gone since the scan, or not readable: the host keeps its own size and
      // reads the archive's entry, so no step hands it a size it cannot read.
      load->fileState = FileState::Failed;
      load->fileHandle = 0;
      load->fileSize = 0;
      std::memcpy(load->filePath, path, length + 1);
      Line("AfsTrace: Cannot open %s, the entry is read from the archive\n", load->filePath);
    }
  }
  *open = load->fileState == FileState::Open;
  return load;
}

void ReadRedirect::NoteRequest(uint32_t thread, int32_t archive, int32_t entry) {
  // Naming an entry starts its load afresh, even when it is the pending one.
  Disown(thread);
  Untable(thread);
  NewPendingLoad(archive, entry);
  Line("AfsTrace: Load %s:%d\n", source_.ArchiveName(archive), entry);
}

uint32_t ReadRedirect::ChooseRequestSize(uint32_t thread, int32_t archive, int32_t entry,
                                         uint32_t entrySize) {
  Untable(thread);
  Load* load = pending_;
  // The pending load goes on when it is this entry's and no other thread's;
  // otherwise the entry is named here afresh.
  if (load == nullptr || load->pending.archive != archive || load->pending.entry != entry ||
      (load->owned && load->owner != thread)) {
    Disown(thread);
    load = &NewPendingLoad(archive, entry);
  }
  Own(*load, thread);
  load->sized = ++sizings_;
  bool open = false;
  load = PrepareFile(load, &open);
  // Evicted or forgotten while the file was opened: the host keeps its size.
  if (load == nullptr) return entrySize;
  load->requestSize = open ? load->fileSize : entrySize;
  return load->requestSize;
}

uint32_t ReadRedirect::ChooseTableSize(uint32_t thread, uint32_t entrySize) {
  return ChooseTableSize(thread, kNoPendingRequest, entrySize);
}

uint32_t ReadRedirect::ChooseTableSize(uint32_t thread, PendingRequest named, uint32_t entrySize) {
  uint32_t size = entrySize;
  Load* load = NamedLoad(named);
  if (load == nullptr) load = LoadFor(thread);
  if (load != nullptr) {
    bool open = false;
    load = PrepareFile(load, &open);
    if (load != nullptr) {
      if (open) size = load->fileSize;
      load->tableSize = size;
      load->tableSizeChosen = true;
      Untable(thread);
      load->tabled = true;
      load->tableThread = thread;
      load->tableOrder = ++tableSteps_;
    }
  }
  lastTableSize_ = size;
  return size;
}

void ReadRedirect::BindPatchFile(uint32_t thread, uint32_t event) {
  BindPatchFile(thread, event, kNoPendingRequest);
}

void ReadRedirect::BindPatchFile(uint32_t thread, uint32_t event, PendingRequest named) {
  // The host has just created this event, so a binding still held under its
  // handle value belongs to a request whose event the host closed without
  // passing the close site: that request is over. Its file is closed and the
  // binding dropped whatever this event binds, so that the new request, even
  // one for an entry that is not replaced, never reads the old request's file.
  auto stale = handleMap_.find(event);
  if (stale != handleMap_.end()) {
    if (stale->second != 0) CloseFile(stale->second);
    handleMap_.erase(stale);
  }
  Load* load = NamedLoad(named);
  if (load == nullptr) load = TabledLoad(thread);
  if (load == nullptr) load = LoadFor(thread);
  if (load == nullptr) return;
  // The thread's own load ends with this event only when the event is its.
  const bool own = load->owned && load->owner == thread;
  bool open = false;
  load = PrepareFile(load, &open);
  if (load == nullptr) return;
  if (!open) {
    // Nothing to bind: the load is over for this thread; the pending entry
    // stays pending until another is named.
    load->tabled = load->tabled && load->tableThread != thread;
    if (own) Disown(thread);
    return;
  }
  try {
    auto bound = handleMap_.find(event);
    if (bound != handleMap_.end()) {
      // Bound by another step while the file was opened.
      if (bound->second != 0) CloseFile(bound->second);
      bound->second = load->fileHandle;
    } else {
      handleMap_.emplace(event, load->fileHandle);
    }
  } catch (const std::bad_alloc&) {
    // Out of memory inside the game: no binding, so the request reads the
    // archive; the file is closed and the load is over, as when it could
    // not be opened.
    CloseFile(load->fileHandle);
    load->fileHandle = 0;
    load->fileState = FileState::Failed;
    Line("AfsTrace: Cannot open %s, the entry is read from the archive\n", load->filePath);
    load->tabled = load->tabled && load->tableThread != thread;
    if (own) Disown(thread);
    return;
  }
  crash::NotePatchRead(thread, load->pending.archive, source_.ArchiveName(load->pending.archive),
                       load->pending.entry, load->filePath, load->fileSize, load->fileHandle);
  Line("AfsTrace: Load %s\n", load->filePath);
  // The file now belongs to the binding: the load is over for every thread
  // (its place is freed without closing the file), and nothing is pending
  // when it was the pending load.
  if (load == pending_) pending_ = nullptr;
  *load = Load();
}

void ReadRedirect::ForgetThread(uint32_t thread) {
  Untable(thread);
  Disown(thread);
}

bool ReadRedirect::Redirection(uint32_t event, uint32_t* file, uint32_t* position) {
  auto bound = handleMap_.find(event);
  if (bound == handleMap_.end() || bound->second == 0) return false;
  *file = bound->second;
  *position = files_.Position(bound->second);
  return true;
}

void ReadRedirect::RedirectRequest(uint8_t* request) {
  uint32_t file = 0;
  uint32_t position = 0;
  if (!Redirection(ReadLe32(request + host::kRequestEventOffset), &file, &position)) return;
  WriteLe32(request + host::kRequestFileOffset, file);
  WriteLe32(request + host::kRequestPositionOffset, position);
  WriteLe32(request + host::kRequestSecondPositionOffset, position);
}

void ReadRedirect::ReleasePatchFile(uint32_t handle) {
  auto bound = handleMap_.find(handle);
  if (bound == handleMap_.end() || bound->second == 0) return;
  CloseFile(bound->second);
  handleMap_.erase(bound);
}

PendingRequest ReadRedirect::Pending(uint32_t thread) const {
  const Load* load = LoadFor(thread);
  return load != nullptr ? load->pending : kNoPendingRequest;
}

uint32_t ReadRedirect::RequestSize(uint32_t thread) const {
  const Load* load = LoadFor(thread);
  return load != nullptr ? load->requestSize : 0;
}

uint32_t ReadRedirect::TableSize(uint32_t thread) const {
  const Load* load = TabledLoad(thread);
  if (load == nullptr) load = LoadFor(thread);
  return load != nullptr && load->tableSizeChosen ? load->tableSize : lastTableSize_;
}

uint32_t ReadRedirect::BoundFile(uint32_t event) const {
  auto bound = handleMap_.find(event);
  return bound == handleMap_.end() ? 0 : bound->second;
}

size_t ReadRedirect::LoadCount() const {
  size_t count = 0;
  for (const Load& load : loads_) count += load.inUse && load.owned ? 1 : 0;
  return count;
}

size_t ReadRedirect::PreparedFileCount() const {
  size_t count = 0;
  for (const Load& load : loads_) count += load.inUse && load.fileState == FileState::Open ? 1 : 0;
  return count;
}
