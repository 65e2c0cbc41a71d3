#pragma once
// The read redirection driven step by step beside a literal model of one
// pending entry for the whole process, for the property test and the archive
// fuzzer. Portable; no test framework: each step answers what differed, and
// the invariants are checked by CheckInvariants.
//
// The model is the load of one entry as the host goes through it, with the
// mends that the library makes on purpose:
//   - the patch file is opened at the first size step of a load (or at its
//     event), and every size handed out is that file's;
//   - a patch file that cannot be opened leaves the entry to the archive with
//     the host's own sizes, and one "Cannot open" line;
//   - an event handle value created again drops the binding it still held.
// Thread ids are ignored by the model: it is the single pending entry.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "afs/read_redirect.h"
#include "common/little_endian.h"
#include "patch/host_addresses.h"

namespace testsupport {

// Archive 3 ("X.afs") replaces entries 7 and 12; entries 5 and 13 are its
// own; archive 4 ("Y.afs") replaces entry 2 (only the rows of loads handed
// between threads use it); archive 20 is unknown.
class ModelSource : public PatchSource {
 public:
  const char* ArchiveName(int32_t archive) const override {
    return archive == 3 ? "X.afs" : archive == 4 ? "Y.afs" : "";
  }
  bool IsPatched(int32_t archive, int32_t entry) const override {
    return (archive == 3 && (entry == 7 || entry == 12)) || (archive == 4 && entry == 2);
  }
  const char* PatchPath(int32_t archive, int32_t entry) const override {
    if (!IsPatched(archive, entry)) return "";
    if (archive == 4) return kPathY2;
    return entry == 7 ? kPath7 : kPath12;
  }
  static constexpr const char* kPath7 = "C:\\game\\korvalin\\mods\\X.afs\\ab_7.bin";
  static constexpr const char* kPath12 = "C:\\game\\korvalin\\mods\\X.afs\\ab_12.bin";
  static constexpr const char* kPathY2 = "C:\\game\\korvalin\\mods\\Y.afs\\a_2.bin";
};

// The patch files: each open gets a fresh handle; a file can be taken away
// (then it cannot be opened) and put back with another size.
class ModelFiles : public PatchFiles {
 public:
  ModelFiles() {
    sizes[ModelSource::kPath7] = 1500;
    sizes[ModelSource::kPath12] = 5000;
    sizes[ModelSource::kPathY2] = 2200;
  }
  bool Open(const char* path, uint32_t* handle, uint32_t* size) override {
    ++opens;
    auto it = sizes.find(path);
    if (it == sizes.end()) return false;
    *handle = next;
    next += 4;
    *size = it->second;
    open[*handle] = path;
    positions[*handle] = 0;
    return true;
  }
  uint32_t Position(uint32_t handle) override {
    auto it = positions.find(handle);
    if (it == positions.end()) {
      ++badHandles;
      return 0;
    }
    return it->second;
  }
  void Close(uint32_t handle) override {
    if (open.erase(handle) != 1) ++badHandles;
    positions.erase(handle);
  }

  std::map<std::string, uint32_t> sizes;         // the files that exist
  std::map<uint32_t, std::string> open;          // open handles and their paths
  std::map<uint32_t, uint32_t> positions;
  uint32_t next = 0x100;
  uint32_t opens = 0;
  uint32_t badHandles = 0;  // a handle used or closed that was not open
};

struct RedirectModel {
  // What the model decided for the current request.
  enum class Decision {
    NotAsked,     // no step has asked yet
    NotReplaced,  // the entry is not replaced
    Open,         // the patch file is open
    Failed,       // the patch file could not be opened
  };

  PendingRequest pending = kNoPendingRequest;
  Decision decision = Decision::NotAsked;
  uint32_t fileSize = 0;  // of the file opened for the pending entry
  uint32_t requestSize = 0;
  uint32_t tableSize = 0;
  std::map<uint32_t, std::string> bound;  // event -> path of its patch file
  std::set<std::string> present = {ModelSource::kPath7, ModelSource::kPath12};
  std::map<std::string, uint32_t> sizes = {{ModelSource::kPath7, 1500},
                                           {ModelSource::kPath12, 5000}};
  std::string log;
  ModelSource source;

  bool Decide() {
    if (decision == Decision::NotAsked) {
      if (!source.IsPatched(pending.archive, pending.entry)) {
        decision = Decision::NotReplaced;
      } else {
        const std::string path = source.PatchPath(pending.archive, pending.entry);
        if (present.count(path) != 0) {
          decision = Decision::Open;
          fileSize = sizes[path];
        } else {
          decision = Decision::Failed;
          log += "AfsTrace: Cannot open " + path + ", the entry is read from the archive\n";
        }
      }
    }
    return decision == Decision::Open;
  }
  void MakePending(int32_t archive, int32_t entry) {
    pending = {archive, entry};
    decision = Decision::NotAsked;
  }
  void Note(int32_t archive, int32_t entry) {
    MakePending(archive, entry);
    log += std::string("AfsTrace: Load ") + source.ArchiveName(archive) + ":" +
           std::to_string(entry) + "\n";
  }
  uint32_t Size(int32_t archive, int32_t entry, uint32_t size) {
    if (pending.archive != archive || pending.entry != entry) MakePending(archive, entry);
    requestSize = Decide() ? fileSize : size;
    return requestSize;
  }
  uint32_t Table(uint32_t size) {
    if (pending.archive != -1 && Decide()) size = fileSize;
    tableSize = size;
    return size;
  }
  void Bind(uint32_t event) {
    bound.erase(event);
    if (pending.archive == -1 || !Decide()) return;
    const std::string path = source.PatchPath(pending.archive, pending.entry);
    log += "AfsTrace: Load " + path + "\n";
    bound[event] = path;
    pending = kNoPendingRequest;
    decision = Decision::NotAsked;
  }
  void Close(uint32_t event) { bound.erase(event); }
  // Files open: every binding, and the pending entry's opened file.
  size_t OpenFiles() const { return bound.size() + (decision == Decision::Open ? 1 : 0); }
};

enum class StepKind : uint8_t {
  Note,     // sites 2 and 3
  Size,     // site 6
  Table,    // site 7; the step's archive and entry are what the host's size
            // table names (archive -1: unknown)
  Repeat,   // site 8
  Bind,     // site 4; the step's archive and entry are the entry the request
            // names (archive -1: unknown; no load is of archive 0)
  Read,     // site 1, one run of the read job (then 100 bytes are read)
  Close,    // site 5
  Remove,   // a patch file is taken away
  Restore,  // and put back, with a new size
  End,      // the thread ends
};

struct Step {
  StepKind kind;
  uint32_t thread;
  int32_t archive;
  int32_t entry;
  uint32_t value;  // a size, an event handle, or which file (7 or 12)
};

// Runs one step on both sides. Answers "" when they agree, else what differs.
// When `model` is null only the library runs (steps on several threads).
inline std::string RunStep(ReadRedirect& redirect, ModelFiles& files, RedirectModel* model,
                           const Step& s) {
  char what[200];
  auto differs = [&](const char* step, uint32_t got, uint32_t want) {
    std::snprintf(what, sizeof(what), "%s: library %u, model %u", step, got, want);
    return std::string(what);
  };
  switch (s.kind) {
    case StepKind::Note:
      redirect.NoteRequest(s.thread, s.archive, s.entry);
      if (model != nullptr) model->Note(s.archive, s.entry);
      break;
    case StepKind::Size: {
      const uint32_t got = redirect.ChooseRequestSize(s.thread, s.archive, s.entry, s.value);
      if (model != nullptr) {
        const uint32_t want = model->Size(s.archive, s.entry, s.value);
        if (got != want) return differs("request size", got, want);
      }
      break;
    }
    case StepKind::Table: {
      const uint32_t got = redirect.ChooseTableSize(s.thread, {s.archive, s.entry}, s.value);
      if (model != nullptr) {
        const uint32_t want = model->Table(s.value);
        if (got != want) return differs("table size", got, want);
      }
      break;
    }
    case StepKind::Repeat:
      if (model != nullptr && redirect.TableSize(s.thread) != model->tableSize) {
        return differs("repeated table size", redirect.TableSize(s.thread), model->tableSize);
      }
      break;
    case StepKind::Bind:
      redirect.BindPatchFile(s.thread, s.value, {s.archive, s.entry});
      if (model != nullptr) model->Bind(s.value);
      break;
    case StepKind::Read: {
      uint8_t request[0x30] = {};
      const uint32_t archiveHandle = 0xA0A0, hostPosition = 0x7000;
      WriteLe32(request + host::kRequestFileOffset, archiveHandle);
      WriteLe32(request + host::kRequestPositionOffset, hostPosition);
      WriteLe32(request + host::kRequestSecondPositionOffset, hostPosition);
      WriteLe32(request + host::kRequestEventOffset, s.value);
      redirect.RedirectRequest(request);
      const uint32_t file = ReadLe32(request + host::kRequestFileOffset);
      const uint32_t position = ReadLe32(request + host::kRequestPositionOffset);
      const uint32_t second = ReadLe32(request + host::kRequestSecondPositionOffset);
      std::string read;  // the patch file the request now reads, "" for the archive
      if (file != archiveHandle) {
        auto it = files.open.find(file);
        if (it == files.open.end()) return "a read went to a handle that is no open patch file";
        if (it->second != ModelSource::kPath7 && it->second != ModelSource::kPath12 &&
            it->second != ModelSource::kPathY2) {
          return "a read outside the patch files";
        }
        if (position != files.positions[file] || second != position) {
          return differs("read position", position, files.positions[file]);
        }
        read = it->second;
        files.positions[file] += 100;
      } else if (position != hostPosition || second != hostPosition) {
        return "a request of the archive was moved";
      }
      if (model != nullptr) {
        auto it = model->bound.find(s.value);
        const std::string want = it == model->bound.end() ? "" : it->second;
        if (read != want) return "read of event " + std::to_string(s.value) + ": library '" + read +
                                 "', model '" + want + "'";
      }
      break;
    }
    case StepKind::Close:
      redirect.ReleasePatchFile(s.value);
      if (model != nullptr) model->Close(s.value);
      break;
    case StepKind::End:
      redirect.ForgetThread(s.thread);
      break;
    case StepKind::Remove:
    case StepKind::Restore: {
      const std::string path = s.value == 7 ? ModelSource::kPath7 : ModelSource::kPath12;
      if (s.kind == StepKind::Remove) {
        files.sizes.erase(path);
      } else {
        files.sizes[path] = 1000 + s.entry % 4096;
      }
      if (model != nullptr) {
        if (s.kind == StepKind::Remove) {
          model->present.erase(path);
        } else {
          model->present.insert(path);
          model->sizes[path] = 1000 + s.entry % 4096;
        }
      }
      break;
    }
  }
  if (model != nullptr) {
    const PendingRequest got = redirect.Pending(s.thread);
    if (got.archive != model->pending.archive || got.entry != model->pending.entry) {
      std::snprintf(what, sizeof(what), "pending: library (%d, %d), model (%d, %d)", got.archive,
                    got.entry, model->pending.archive, model->pending.entry);
      return what;
    }
    for (uint32_t event : {0x40u, 0x44u, 0x48u}) {
      const uint32_t file = redirect.BoundFile(event);
      const std::string got = file == 0 ? "" : files.open.count(file) ? files.open[file] : "?";
      auto it = model->bound.find(event);
      const std::string want = it == model->bound.end() ? "" : it->second;
      if (got != want) return "binding of " + std::to_string(event) + ": library '" + got +
                              "', model '" + want + "'";
    }
    if (files.open.size() != model->OpenFiles()) {
      return differs("open files", static_cast<uint32_t>(files.open.size()),
                     static_cast<uint32_t>(model->OpenFiles()));
    }
  }
  return "";
}

// What holds for any steps on any threads: every open patch file is bound
// to an event or held by a load in progress, and no handle was used that
// was not open. Answers "" or what is broken.
inline std::string CheckInvariants(const ReadRedirect& redirect, const ModelFiles& files) {
  if (files.badHandles != 0) return "a handle was used or closed that was not open";
  if (files.open.size() != redirect.BindingCount() + redirect.PreparedFileCount()) {
    return "files open (" + std::to_string(files.open.size()) + ") are not bindings (" +
           std::to_string(redirect.BindingCount()) + ") and loads in progress (" +
           std::to_string(redirect.PreparedFileCount()) + ")";
  }
  if (redirect.LoadCount() > ReadRedirect::kMaxThreadLoads) return "too many loads";
  return "";
}

}  // namespace testsupport
