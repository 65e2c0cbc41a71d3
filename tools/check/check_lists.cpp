// The list modules' files (music, stadium): read with the library's own
// fill, and what of them would not reach the game.
#include <cstdint>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "music/music_table.h"
#include "stadium/stadium_table.h"
#include "startup/config_query.h"
#include "tables/list_file.h"
#include "tables/string_area.h"
#include "tools/check/check_fs.h"
#include "tools/check/check_parts.h"

namespace check {
namespace {

// The scratch string area's address as the fill sees it: any value but 0,
// so that a stored text never looks like a pointer left alone.
constexpr uint32_t kScratchAddress = 0x10000;

// Whether `text` is UTF-8 with at least one character outside ASCII.
bool Utf8BeyondAscii(const std::string& text) {
  bool beyond = false;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    beyond = true;
    i += extra + 1;
  }
  return beyond;
}


struct PointerField {
  const char* attribute;
  std::size_t offset;
};

struct NumberField {
  const char* attribute;
  std::size_t offset;
  int width;  // 1, 2 or 4 bytes
  bool isSigned;
};

struct ListKind {
  const char* module;
  const char* selector;
  const char* element;
  std::size_t recordSize;
  std::size_t recordCount;
  std::vector<const char*> attributes;  // in the library's reading order
  std::vector<PointerField> pointers;
  std::vector<NumberField> numbers;
  bool inlineName;  // the stadium record holds its name inline
};

const ListKind& MusicKind() {
  static const ListKind kKind = {
      "MusicSelector", "MusicSelector", "Music", kMusicEntrySize, kMusicEntryCount,
      {"name", "artist", "index"},
      {{"name", kMusicTitleOffset}, {"artist", kMusicArtistOffset}},
      {{"index", kMusicIndexOffset, 2, false}},
      false};
  return kKind;
}

const ListKind& StadiumKind() {
  static const ListKind kKind = {
      "StadiumSelector", "StadiumSelector", "Stadium", kStadiumEntrySize, kStadiumEntryCount,
      {"name", "continent", "nation", "city", "audience", "year", "licensed", "u2", "u3", "u4", "sod"},
      {{"continent", kStadiumContinentOffset}, {"nation", kStadiumNationOffset}, {"city", kStadiumCityOffset}},
      {{"audience", kStadiumAudienceOffset, 4, true}, {"year", kStadiumYearOffset, 4, true},
       {"licensed", kStadiumLicensedOffset, 1, false}, {"u2", kStadiumU2Offset, 1, false},
       {"u3", kStadiumU3Offset, 1, false}, {"u4", kStadiumU4Offset, 1, false}, {"sod", kStadiumSodOffset, 1, false}},
      true};
  return kKind;
}

int64_t ReadField(const uint8_t* at, int width, bool isSigned) {
  if (width == 1) return at[0];
  if (width == 2) return ReadLe16(at);
  const uint32_t v = ReadLe32(at);
  return isSigned ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
}

// The library's fill of a list into a zeroed scratch table, with a string
// area of `areaSize` bytes. Answers the records filled.
int RunFill(XmlDocument& document, const ListKind& kind, std::vector<uint8_t>* table,
            std::size_t areaSize, uint64_t* used) {
  document.Rewind();
  if (!EnterListSelector(document, kind.selector)) return 0;
  std::vector<char> area(areaSize);
  StringArea strings(area.data(), area.size(), kScratchAddress);
  int filled = 0;
  if (!kind.inlineName) {
    uint8_t scratch[kMusicTableSize] = {};
    filled = FillMusicTable(document, scratch, strings);
    table->assign(scratch, scratch + sizeof(scratch));
  } else {
    uint8_t scratch[kStadiumTableSize] = {};
    filled = FillStadiumTable(document, scratch, strings, LeadBytes());
    table->assign(scratch, scratch + sizeof(scratch));
  }
  *used = strings.Used();
  return filled;
}


// The list file's path from korvalin.xml, resolved; false with its finding
// when it cannot be.
bool ResolveList(const ListKind& kind, const std::string& productFolder, ListCheck& list, Report* report) {
  const std::string who = std::string(kind.module) + ": ";
  if (list.configured.empty()) {
    list.pathProblem = "neither config nor file names a list file";
    Add(&report->problems, FindingCode::ListNotNamed,
        who + list.pathProblem + ": add config=\"list.xml\" to its Module element", kind.module);
    return false;
  }
  const Joined joined = JoinConfigured(productFolder, list.configured);
  if (joined.status == Joined::Status::TooLong) {
    list.pathProblem = "the path is longer than the 259 characters the library takes";
  } else if (joined.status == Joined::Status::Unresolvable) {
    list.pathProblem = UnresolvableText(list.configured, "korvalin-check.exe");
  }
  if (!list.pathProblem.empty()) {
    Add(&report->problems, FindingCode::ListPath,
        who + "list file " + Quoted(list.configured) + ": " + list.pathProblem, kind.module);
    return false;
  }
  list.path = OnDisk(joined.path);
  return true;
}

// Loads the list file into `document`; false with its finding when the
// library's Load would fail.
bool LoadList(const ListKind& kind, XmlDocument& document, ListCheck& list, Report* report) {
  const std::string who = std::string(kind.module) + ": ";
  const bool loaded = document.LoadFile(list.path.c_str());
  list.status = StatusOf(document, loaded);
  if (!loaded) {
    Add(&report->problems, FindingCode::ListNotLoaded,
        who + "the list file " + Printable(list.path) + " cannot be loaded: " + list.status.message +
            PlaceText(list.status) +
            (KindOf(list.path) == PathKind::None
                 ? "; put the list file there, or correct the path in korvalin.xml"
                 : "; mend the file there") +
            " (the table stays as the game has it)",
        kind.module, std::string(), list.path);
    return false;
  }
  if (Utf8BeyondAscii(document.Text())) {
    Add(&report->warnings, FindingCode::ListUtf8,
        who + "the list file " + Printable(list.path) +
            " is saved as UTF-8 with texts outside ASCII: the game reads bytes in its own code page "
            "and shows each such character as two; save the file in the game's code page "
            "(for example windows-1252) with a matching encoding in its XML declaration",
        kind.module, std::string(), list.path);
  }
  document.Rewind();
  list.hasRoot = document.FindElement("KORVALIN");
  document.Rewind();
  list.loads = EnterListSelector(document, kind.selector);
  list.hasSelector = list.loads;
  if (!list.hasRoot) {
    Add(&report->problems, FindingCode::ListNoRoot,
        who + "the list file " + Printable(list.path) +
            " has no KORVALIN root element: the table stays as the game has it",
        kind.module, std::string(), list.path);
    return false;
  }
  if (!list.loads) {
    Add(&report->problems, FindingCode::ListNoSelector,
        who + "the list file " + Printable(list.path) + " has no " + kind.selector +
            " element under KORVALIN: the table stays as the game has it",
        kind.module, std::string(), list.path);
    return false;
  }
  return true;
}

// The two fills of one list: with the library's string area, and with one
// large enough for every text. Where the two differ, a text did not fit.
struct Fills {
  std::vector<uint8_t> real, roomy;
  int32_t dropped = 0;  // texts that the real area could not take
};

// The stored fields of a filled record, and what of it was cut.
void ReadRecord(XmlDocument& document, const ListKind& kind, const ListCheck& list, Fills& fills,
                ListEntry& entry, Report* report) {
  entry.record = entry.element;
  const std::size_t base = static_cast<std::size_t>(entry.record) * kind.recordSize;
  for (const NumberField& field : kind.numbers) {
    if (document.GetAttribute(field.attribute).empty()) continue;
    entry.numbers.emplace_back(field.attribute,
                               ReadField(&fills.real[base + field.offset], field.width, field.isSigned));
  }
  for (const PointerField& field : kind.pointers) {
    if (document.GetAttribute(field.attribute).empty()) continue;
    const uint32_t stored = ReadLe32(&fills.real[base + field.offset]);
    const uint32_t wanted = ReadLe32(&fills.roomy[base + field.offset]);
    if (stored == 0 && wanted != 0) {
      entry.cut.push_back(std::string(field.attribute) + " not stored: the string area (" +
                          std::to_string(kStringAreaSize) + " bytes) is full; the game keeps its own text");
      ++fills.dropped;
    }
  }
  if (!kind.inlineName) return;
  const std::string name = document.GetAttribute("name");
  const char* stored = reinterpret_cast<const char*>(&fills.real[base + kStadiumNameOffset]);
  std::size_t length = 0;
  while (length < kStadiumNameRoom && stored[length] != '\0') ++length;
  if (!name.empty() && std::string(stored, length) != name) {
    entry.cut.push_back("name has " + std::to_string(name.size()) + " bytes, more than the " +
                        std::to_string(kStadiumNameMaxLength) + " the record holds: the game shows " +
                        Quoted(std::string(stored, length)));
    Add(&report->problems, FindingCode::ListCut,
        std::string(kind.module) + ": " + kind.element + " " + std::to_string(entry.element + 1) +
            ": name cut to " + std::to_string(length) + " bytes; shorten it",
        kind.module, std::string(), list.path);
  }
}

// Every element of the loaded list, as read and as stored.
void ReadEntries(XmlDocument& document, const ListKind& kind, ListCheck& list, Report* report) {
  Fills fills;
  list.filled = RunFill(document, kind, &fills.real, kStringAreaSize, &list.areaUsed);
  RunFill(document, kind, &fills.roomy, 2 * document.Text().size() + 64, &list.areaNeeded);
  document.Rewind();
  EnterListSelector(document, kind.selector);
  while (document.FindElement(kind.element)) {
    ListEntry entry;
    entry.element = list.elements++;
    for (const char* attribute : kind.attributes) {
      std::string value = document.GetAttribute(attribute);
      if (!value.empty()) entry.attributes.emplace_back(attribute, value);
    }
    if (entry.element < list.filled) {
      ReadRecord(document, kind, list, fills, entry, report);
    } else {
      entry.cut.push_back("not read: the table has " + std::to_string(kind.recordCount) + " records");
    }
    list.entries.push_back(entry);
  }
  const std::string who = std::string(kind.module) + ": ";
  if (list.elements > list.filled) {
    Add(&report->problems, FindingCode::ListCut,
        who + std::to_string(list.elements) + " " + kind.element + " elements, the table has " +
            std::to_string(kind.recordCount) + " records: elements " + std::to_string(list.filled + 1) +
            " to " + std::to_string(list.elements) + " are not read",
        kind.module, std::string(), list.path);
  }
  if (fills.dropped > 0) {
    Add(&report->problems, FindingCode::ListCut,
        who + "the texts need " + std::to_string(list.areaNeeded) + " bytes, the string area holds " +
            std::to_string(kStringAreaSize) + ": " + std::to_string(fills.dropped) +
            " texts are not stored; shorten the texts",
        kind.module, std::string(), list.path);
  }
  if (list.elements == 0) {
    Add(&report->warnings, FindingCode::ListEmpty,
        who + "no " + kind.element + " elements: the table stays as the game has it", kind.module,
        std::string(), list.path);
  }
}

}  // namespace

void CheckList(XmlDocument& config, ModuleCheck* module, Report* report) {
  const char* name = ModuleName(module->module);
  const ListKind& kind = module->module == Module::MusicSelector ? MusicKind() : StadiumKind();
  ListCheck& list = module->list;
  list.configured = config::GetModuleAttributeOr(config, name, "config", "file");
  list.attribute = config::GetModuleAttribute(config, name, "config").empty() ? "file" : "config";
  if (list.configured.empty()) list.attribute.clear();
  list.recordLimit = static_cast<int32_t>(kind.recordCount);
  list.areaSize = kStringAreaSize;
  if (!module->enabled) return;
  if (!ResolveList(kind, report->productFolder, list, report)) return;
  XmlDocument document;
  if (!LoadList(kind, document, list, report)) return;
  ReadEntries(document, kind, list, report);
}

}  // namespace check
