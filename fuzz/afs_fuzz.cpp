// Fuzz target: the archive table of contents, the patch file name rule and
// the read redirection. The input is read as an archive, and its lines as
// names offered to the archive's patch index; the name rule is also compared
// with the formatted input it stands for. Then the input's bytes, three at a
// time, are the steps of entry loads: on one thread they are compared with
// the model of one pending entry, on several threads the invariants hold
// (every open patch file is bound or held by a load in progress, no read goes
// outside a patch file or to a closed handle).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "afs/afs_archive.h"
#include "afs/afs_format.h"
#include "afs/afs_names.h"
#include "afs/read_redirect.h"
#include "support/redirect_model.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "afs_fuzz: %s\n", what);
    std::abort();
  }
}

// The reference: "_%d.%s" from the last underscore, with a buffer large
// enough for any word. Only asked when the number has at most 9 digits,
// where the formatted read cannot overflow.
void CompareWithFormattedRead(const std::string& name) {
  const std::size_t underscore = name.rfind('_');
  int32_t index = 0;
  const PatchNameResult result = ParsePatchName(name.c_str(), &index);
  if (underscore == std::string::npos) {
    Check(result == PatchNameResult::NoUnderscore, "a name without underscore matched");
    return;
  }
  std::size_t p = underscore + 1;
  while (p < name.size() && std::strchr(" \t\n\v\f\r", name[p]) != nullptr) ++p;
  if (p < name.size() && (name[p] == '+' || name[p] == '-')) ++p;
  std::size_t digits = 0;
  while (p + digits < name.size() && name[p + digits] >= '0' && name[p + digits] <= '9') ++digits;
  if (digits > 9) return;

  int n = 0;
  std::vector<char> word(name.size() + 1, '\0');
  const int read = std::sscanf(name.c_str() + underscore, "_%d.%s", &n, word.data());
  bool match = false;
  if (read == 2) {
    std::string w(word.data());
    for (char& c : w) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    match = w == "bin" || w == "adx";
  }
  Check((result == PatchNameResult::Match) == match, "name rule differs from the formatted read");
  if (match) Check(index == n, "name rule read another number");
}

// The input as entry load steps: kind and thread, archive and entry, value.
void DriveReadRedirect(const uint8_t* data, std::size_t size) {
  static const int32_t kArchives[] = {3, 3, 20, -1};
  static const int32_t kEntries[] = {12, 7, 5, 13, -1, 0, 12, 7};
  static const uint32_t kEvents[] = {0x40, 0x44, 0x48, 0x40};
  const bool oneThread = size == 0 || (data[0] & 0x80) == 0;
  testsupport::ModelSource source;
  testsupport::ModelFiles files;
  ReadRedirect redirect(source, files);
  testsupport::RedirectModel model;
  // At most 96 steps: enough for a good many loads, and the run stays quick.
  for (std::size_t i = 0; i + 3 <= size && i < 3 * 96; i += 3) {
    const uint8_t a = data[i], b = data[i + 1], c = data[i + 2];
    testsupport::Step s;
    s.kind = static_cast<testsupport::StepKind>((a & 0x0F) % 10);
    s.thread = oneThread ? 1u : 1u + ((a >> 4) & 0x07);
    s.archive = kArchives[b & 3];
    s.entry = kEntries[(b >> 2) & 7];
    switch (s.kind) {
      case testsupport::StepKind::Size:
      case testsupport::StepKind::Table:
        s.value = 1u + c * 40u;
        break;
      case testsupport::StepKind::Remove:
      case testsupport::StepKind::Restore:
        s.value = (c & 1) ? 7 : 12;
        s.entry = c;
        break;
      default:
        s.value = kEvents[c & 3];
        break;
    }
    const std::string diff = testsupport::RunStep(redirect, files, oneThread ? &model : nullptr, s);
    Check(diff.empty(), diff.c_str());
    const std::string broken = testsupport::CheckInvariants(redirect, files);
    Check(broken.empty(), broken.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  AfsArchive archive;
  AfsMemorySource source(data, size);
  const AfsTableResult result = archive.LoadTable(source);
  if (result == AfsTableResult::Ok) {
    const uint32_t count = archive.EntryCount();
    uint32_t block = 0;
    Check(AfsBlockSize(count, &block) && block == archive.BlockSize(), "block size");
    Check(block % 2048 == 0 && block > 8u + 8u * static_cast<uint64_t>(count), "block bounds");
    Check(size >= 8u + 8u * static_cast<uint64_t>(count), "table past the end of the input");
    const std::size_t copied = size < block ? size : block;
    Check(std::memcmp(archive.AsReadCopy(), data, copied) == 0, "as-read copy");
    Check(std::memcmp(archive.PatchedCopy(), data, copied) == 0, "patched copy");
    for (std::size_t i = copied; i < block; ++i) Check(archive.AsReadCopy()[i] == 0, "zero fill");

    // The name table after the last entry, and the patch file names made
    // from its names, which must read back as their entries.
    std::vector<AfsNameRecord> names;
    if (ReadAfsNameTable(source, size, count, &names) == AfsNameTableResult::Found) {
      Check(names.size() == count, "name table size");
      for (uint32_t i = 0; i < count && i < 64; ++i) {
        Check(names[i].name.size() <= kAfsNameBytes, "name length");
        const std::string file = AfsPatchFileName(AfsNameStem(names[i].name), i, AfsNameIsAdx(names[i].name), nullptr);
        int32_t index = -1;
        Check(ParsePatchName(file.c_str(), &index) == PatchNameResult::Match && index == static_cast<int32_t>(i),
              "a patch file name made for an entry reads as another");
      }
    } else {
      Check(names.empty(), "names kept after a refusal");
    }
  } else {
    Check(!archive.IsOpen() && archive.EntryCount() == 0, "refused archive kept a table");
  }

  // Every line of the input is a name in one of two folders.
  std::vector<std::string> names;
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      names.push_back(line);
      line.clear();
    } else if (c != '\0') {
      line += c;
    }
  }
  names.push_back(line);
  archive.BeginPatchFolder("C:\\game\\korvalin\\mods\\X.afs");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i == names.size() / 2) archive.BeginPatchFolder("D:\\patches\\X.afs");
    CompareWithFormattedRead(names[i]);
    int32_t index = -1;
    const bool named = ParsePatchName(names[i].c_str(), &index) == PatchNameResult::Match;
    const bool wasPatched = named && archive.IsPatched(index);
    const PatchFileOutcome outcome = archive.OfferPatchFile(names[i].c_str(), static_cast<uint32_t>(i));
    if (outcome == PatchFileOutcome::Registered) {
      Check(named && !wasPatched && archive.IsPatched(index), "registered without replacing");
      Check(archive.PatchedSize(index) == static_cast<uint32_t>(i), "patched size");
      Check(archive.EntryPosition(index) == kAfsReplacedMark, "replaced mark");
      Check(std::strlen(archive.PatchPath(index)) < kAfsPathSlotBytes, "path slot");
    }
  }
  Check(!archive.IsPatched(-1), "entry -1 replaced");

  DriveReadRedirect(data, size);
  return 0;
}
