#include "afs/read_redirect.h"

#include <cstring>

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

void ReadRedirect::MakePending(int32_t archive, int32_t entry) {
  if (archive != pending_.archive || entry != pending_.entry) DropPreparedFile();
  pending_ = {archive, entry};
}

void ReadRedirect::DropPreparedFile() {
  if (fileState_ == FileState::kOpen) files_.Close(fileHandle_);
  fileState_ = FileState::kNotAsked;
  fileHandle_ = 0;
  fileSize_ = 0;
  filePath_.clear();
}

bool ReadRedirect::PreparePendingFile() {
  if (fileState_ == FileState::kNotAsked) {
    if (pending_.archive == -1) return false;
    if (!source_.IsPatched(pending_.archive, pending_.entry)) {
      fileState_ = FileState::kNotReplaced;
      return false;
    }
    filePath_ = source_.PatchPath(pending_.archive, pending_.entry);
    if (files_.Open(filePath_.c_str(), &fileHandle_, &fileSize_)) {
      fileState_ = FileState::kOpen;
    } else {
      // Gone since the scan, or not readable: the host keeps its own size and
      // reads the archive's entry, so no step hands it a size it cannot read.
      fileState_ = FileState::kFailed;
      fileHandle_ = 0;
      fileSize_ = 0;
      Trace("AfsTrace: Cannot open %s, the entry is read from the archive\n", filePath_.c_str());
    }
  }
  return fileState_ == FileState::kOpen;
}

void ReadRedirect::NoteRequest(int32_t archive, int32_t entry) {
  // Naming an entry starts its load afresh, even when it is the pending one.
  DropPreparedFile();
  MakePending(archive, entry);
  Trace("AfsTrace: Load %s:%d\n", source_.ArchiveName(archive), entry);
}

uint32_t ReadRedirect::ChooseRequestSize(int32_t archive, int32_t entry, uint32_t entrySize) {
  MakePending(archive, entry);
  requestSize_ = PreparePendingFile() ? fileSize_ : entrySize;
  return requestSize_;
}

uint32_t ReadRedirect::ChooseTableSize(uint32_t entrySize) {
  tableSize_ = PreparePendingFile() ? fileSize_ : entrySize;
  return tableSize_;
}

void ReadRedirect::BindPatchFile(uint32_t event) {
  if (!PreparePendingFile()) return;
  Trace("AfsTrace: Load %s\n", filePath_.c_str());
  auto bound = handleMap_.find(event);
  if (bound != handleMap_.end()) {
    // The host closed that event elsewhere and the handle value came back:
    // the request it served is over, so its patch file is closed now rather
    // than held (unshared) for the rest of the process.
    if (bound->second != 0 && bound->second != fileHandle_) files_.Close(bound->second);
    bound->second = fileHandle_;
  } else {
    handleMap_.emplace(event, fileHandle_);
  }
  // The file now belongs to the binding.
  fileState_ = FileState::kNotAsked;
  fileHandle_ = 0;
  fileSize_ = 0;
  filePath_.clear();
  pending_ = kNoPendingRequest;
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

uint32_t ReadRedirect::BoundFile(uint32_t event) const {
  auto bound = handleMap_.find(event);
  return bound == handleMap_.end() ? 0 : bound->second;
}
