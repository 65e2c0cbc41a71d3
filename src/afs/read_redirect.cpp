#include "afs/read_redirect.h"

#include <cstring>
#include <utility>

#include "patch/host_addresses.h"
#include "startup/trace.h"

PatchSource::~PatchSource() = default;
PatchFiles::~PatchFiles() = default;

namespace {

uint32_t Load32(const uint8_t* record, uint32_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, record + offset, 4);
  return value;
}

void Store32(uint8_t* record, uint32_t offset, uint32_t value) {
  std::memcpy(record + offset, &value, 4);
}

}  // namespace

ReadRedirect::ReadRedirect(const PatchSource& source, PatchFiles& files)
    : source_(source), files_(files) {}

// The bound patch files are the process's until it ends: nothing is closed here.
ReadRedirect::~ReadRedirect() = default;

ReadRedirect::Load* ReadRedirect::OwnLoad(uint32_t thread) {
  for (Load& load : loads_) {
    if (load.thread == thread) return &load;
  }
  return nullptr;
}

const ReadRedirect::Load* ReadRedirect::OwnLoad(uint32_t thread) const {
  for (const Load& load : loads_) {
    if (load.thread == thread) return &load;
  }
  return nullptr;
}

ReadRedirect::Load* ReadRedirect::LoadFor(uint32_t thread) {
  return const_cast<Load*>(static_cast<const ReadRedirect*>(this)->LoadFor(thread));
}

const ReadRedirect::Load* ReadRedirect::LoadFor(uint32_t thread) const {
  if (const Load* own = OwnLoad(thread)) return own;
  switch (last_) {
    case Last::kInProgress:
      return OwnLoad(lastThread_);
    case Last::kEnded:
      return &endedLast_;
    case Last::kNone:
      break;
  }
  return nullptr;
}

ReadRedirect::Load& ReadRedirect::NamingLoad(uint32_t thread) {
  Load* load = OwnLoad(thread);
  if (load == nullptr) {
    if (loads_.size() >= kMaxThreadLoads) {
      // A thread that named an entry and never went on (or is gone): the
      // load named longest ago makes room.
      Load* oldest = &loads_.front();
      for (Load& other : loads_) {
        if (other.named < oldest->named) oldest = &other;
      }
      DropPreparedFile(*oldest);
      EndLoad(oldest, false);
    }
    if (last_ == Last::kEnded) {
      // The entry named last is pending still, its load over: this thread
      // takes it up (naming it again keeps its decision, as on one thread).
      loads_.push_back(std::move(endedLast_));
      last_ = Last::kNone;
    } else {
      loads_.emplace_back();
    }
    load = &loads_.back();
    load->thread = thread;
  }
  ForgetEndedLast();
  load->named = ++namings_;
  last_ = Last::kInProgress;
  lastThread_ = thread;
  return *load;
}

void ReadRedirect::EndLoad(Load* load, bool keepPending) {
  const bool isLast = last_ == Last::kInProgress && lastThread_ == load->thread;
  if (isLast) {
    if (keepPending) {
      endedLast_ = std::move(*load);
      last_ = Last::kEnded;
    } else {
      last_ = Last::kNone;
    }
  }
  if (load != &loads_.back()) *load = std::move(loads_.back());
  loads_.pop_back();
}

void ReadRedirect::ForgetEndedLast() {
  if (last_ != Last::kEnded) return;
  DropPreparedFile(endedLast_);
  endedLast_ = Load();
  last_ = Last::kNone;
}

void ReadRedirect::MakePending(Load& load, int32_t archive, int32_t entry) {
  if (archive != load.pending.archive || entry != load.pending.entry) StartAfresh(load);
  load.pending = {archive, entry};
}

void ReadRedirect::StartAfresh(Load& load) {
  DropPreparedFile(load);
  load.requestSize = 0;
  load.tableSize = 0;
  load.tableSizeChosen = false;
}

void ReadRedirect::DropPreparedFile(Load& load) {
  if (load.fileState == FileState::kOpen) files_.Close(load.fileHandle);
  load.fileState = FileState::kNotAsked;
  load.fileHandle = 0;
  load.fileSize = 0;
  load.filePath.clear();
}

bool ReadRedirect::PrepareFile(Load& load) {
  if (load.fileState == FileState::kNotAsked) {
    if (load.pending.archive == -1) return false;
    if (!source_.IsPatched(load.pending.archive, load.pending.entry)) {
      load.fileState = FileState::kNotReplaced;
      return false;
    }
    load.filePath = source_.PatchPath(load.pending.archive, load.pending.entry);
    if (files_.Open(load.filePath.c_str(), &load.fileHandle, &load.fileSize)) {
      load.fileState = FileState::kOpen;
    } else {
      // Gone since the scan, or not readable: the host keeps its own size and
      // reads the archive's entry, so no step hands it a size it cannot read.
      load.fileState = FileState::kFailed;
      load.fileHandle = 0;
      load.fileSize = 0;
      Trace("AfsTrace: Cannot open %s, the entry is read from the archive\n",
            load.filePath.c_str());
    }
  }
  return load.fileState == FileState::kOpen;
}

void ReadRedirect::NoteRequest(uint32_t thread, int32_t archive, int32_t entry) {
  Load& load = NamingLoad(thread);
  // Naming an entry starts its load afresh, even when it is the pending one.
  StartAfresh(load);
  MakePending(load, archive, entry);
  Trace("AfsTrace: Load %s:%d\n", source_.ArchiveName(archive), entry);
}

uint32_t ReadRedirect::ChooseRequestSize(uint32_t thread, int32_t archive, int32_t entry,
                                         uint32_t entrySize) {
  Load& load = NamingLoad(thread);
  MakePending(load, archive, entry);
  load.requestSize = PrepareFile(load) ? load.fileSize : entrySize;
  return load.requestSize;
}

uint32_t ReadRedirect::ChooseTableSize(uint32_t thread, uint32_t entrySize) {
  uint32_t size = entrySize;
  if (Load* load = LoadFor(thread)) {
    if (PrepareFile(*load)) size = load->fileSize;
    load->tableSize = size;
    load->tableSizeChosen = true;
  }
  lastTableSize_ = size;
  return size;
}

void ReadRedirect::BindPatchFile(uint32_t thread, uint32_t event) {
  // The host has just created this event, so a binding still held under its
  // handle value belongs to a request whose event the host closed without
  // passing the close site: that request is over. Its file is closed and the
  // binding dropped whatever this event binds, so that the new request, even
  // one for an entry that is not replaced, never reads the old request's file.
  auto stale = handleMap_.find(event);
  if (stale != handleMap_.end()) {
    if (stale->second != 0) files_.Close(stale->second);
    handleMap_.erase(stale);
  }
  Load* load = LoadFor(thread);
  if (load == nullptr) return;
  const bool opened = PrepareFile(*load);
  // The event ends the load on its thread. A load that binds nothing leaves
  // its entry pending, as the one named last, until another is named.
  const bool inProgress = load != &endedLast_;
  if (!opened) {
    if (inProgress) EndLoad(load, true);
    return;
  }
  Trace("AfsTrace: Load %s\n", load->filePath.c_str());
  handleMap_.emplace(event, load->fileHandle);
  // The file now belongs to the binding; nothing is pending.
  load->fileState = FileState::kNotAsked;
  load->fileHandle = 0;
  if (inProgress) {
    EndLoad(load, false);
  } else {
    endedLast_ = Load();
    last_ = Last::kNone;
  }
}

void ReadRedirect::RedirectRequest(uint8_t* request) {
  auto bound = handleMap_.find(Load32(request, host::kRequestEventOffset));
  if (bound == handleMap_.end() || bound->second == 0) return;
  Store32(request, host::kRequestFileOffset, bound->second);
  uint32_t position = files_.Position(bound->second);
  Store32(request, host::kRequestPositionOffset, position);
  Store32(request, host::kRequestSecondPositionOffset, position);
}

void ReadRedirect::ReleasePatchFile(uint32_t handle) {
  auto bound = handleMap_.find(handle);
  if (bound == handleMap_.end() || bound->second == 0) return;
  files_.Close(bound->second);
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
  const Load* load = LoadFor(thread);
  return load != nullptr && load->tableSizeChosen ? load->tableSize : lastTableSize_;
}

uint32_t ReadRedirect::BoundFile(uint32_t event) const {
  auto bound = handleMap_.find(event);
  return bound == handleMap_.end() ? 0 : bound->second;
}
