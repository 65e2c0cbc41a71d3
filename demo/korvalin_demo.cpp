// korvalin-demo: the demo's helper, a native program run on the build machine.
//
//   korvalin-demo make <game>        writes the sample game folder: archives in
//                                    img\, korvalin\korvalin.xml with every
//                                    module on, the music and stadium list
//                                    files, and patch files
//   korvalin-demo commands           prints the game run, one synthhost.exe
//                                    command a line
//   korvalin-demo summary <game> <plain> <korvalin> [<proxied>]
//                                    reads what synthhost.exe printed for the
//                                    game run without korvalin (<plain>) and
//                                    with it (<korvalin>), and prints what the
//                                    run measured; <proxied>: the run of
//                                    synthhost-imports.exe through the proxy
//                                    dinput8.dll, compared with <korvalin>
//
// The game run is the same command list both times: it asks whether
// korvalin.dll was already loaded when its main began, reads the clock, reads
// the music and stadium tables with their texts, opens two archives through
// the archive registration site and loads three entries through the game's
// load sites (name, sizes, event, read jobs in pieces of 2048 bytes, close),
// then reads the clock again after a pause.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "host/synth_layout.h"
#include "patch/host_addresses.h"
#include "support/afs_writer.h"
#include "support/synth_text.h"

namespace fs = std::filesystem;
using testsupport::SynthTextValue;

namespace {

// ---- The sample game -----------------------------------------------------------

struct SampleArchive {
  const char* name;
  int number;  // the archive number the game opens it under
  uint32_t entries;
};
const SampleArchive kArchives[] = {{"Faces.afs", 3, 12}, {"Sound.afs", 7, 6}};

struct SamplePatch {
  int archive;  // index into kArchives
  const char* name;
  uint32_t size;
};
// The last one names an entry the archive does not have.
const SamplePatch kPatches[] = {
    {0, "face_3.bin", 5000}, {1, "anthem_2.adx", 3000}, {0, "face_99.bin", 700}};

struct SampleLoad {
  int archive;
  int entry;
};
const SampleLoad kLoads[] = {{0, 3}, {0, 5}, {1, 2}};

constexpr uint32_t kPiece = 2048;
constexpr double kConfiguredRatio = 2.0;
constexpr int kClockPauseMs = 300;

uint32_t EntrySize(uint32_t entry) { return 900 + 150 * entry; }

// `size` bytes of `phrase` over and over: readable in a hex dump.
std::string Repeat(const std::string& phrase, size_t size) {
  std::string s;
  while (s.size() < size) s += phrase;
  s.resize(size);
  return s;
}

std::string EntryBytes(const SampleArchive& a, uint32_t entry) {
  return Repeat(std::string(a.name) + " entry " + std::to_string(entry) + ", the game's own bytes. ",
                EntrySize(entry));
}

std::string PatchBytes(const SamplePatch& p) {
  return Repeat(std::string(p.name) + " from the patch folder of " + kArchives[p.archive].name +
                    ". ",
                p.size);
}

const char* kConfig =
    "<?xml version=\"1.0\"?>\n"
    "<KORVALIN>\n"
    "  <Configuration>\n"
    "    <Debug>\n"
    "      <Console>0</Console>\n"
    "      <Log>1</Log>\n"
    "    </Debug>\n"
    "    <Modules>\n"
    "      <Module name=\"MusicSelector\" enable=\"1\" config=\"music.xml\"/>\n"
    "      <Module name=\"StadiumSelector\" enable=\"1\" config=\"stadium.xml\"/>\n"
    "      <Module name=\"SpeedAdjust\" enable=\"1\" ratio=\"2\"/>\n"
    "      <Module name=\"AFSPatch\" enable=\"1\">\n"
    "        <PatchFolder>patch</PatchFolder>\n"
    "      </Module>\n"
    "    </Modules>\n"
    "  </Configuration>\n"
    "</KORVALIN>\n";

const char* kMusic =
    "<?xml version=\"1.0\"?>\n"
    "<KORVALIN>\n"
    "  <MusicSelector>\n"
    "    <Music index=\"7\" name=\"Opening Night\" artist=\"The Demo Band\"/>\n"
    "    <Music name=\"Second Half\" artist=\"The Demo Band\"/>\n"
    "    <Music name=\"Extra Time\"/>\n"
    "  </MusicSelector>\n"
    "</KORVALIN>\n";

const char* kStadium =
    "<?xml version=\"1.0\"?>\n"
    "<KORVALIN>\n"
    "  <StadiumSelector>\n"
    "    <Stadium name=\"Korvalin Park\" continent=\"Europe\" nation=\"Demoland\" city=\"Demo City\"\n"
    "             audience=\"42000\" year=\"1998\"/>\n"
    "    <Stadium name=\"Riverside Ground\" city=\"Rivertown\" audience=\"18500\"/>\n"
    "  </StadiumSelector>\n"
    "</KORVALIN>\n";

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "korvalin-demo: cannot write " << path.string() << "\n";
    return false;
  }
  return true;
}

bool ReadFile(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return true;
}

fs::path PatchPath(const fs::path& game, const SamplePatch& p) {
  return game / "korvalin" / "patch" / kArchives[p.archive].name / p.name;
}

std::string ArchiveImage(const SampleArchive& a) {
  std::vector<std::string> entries;
  for (uint32_t i = 0; i < a.entries; ++i) entries.push_back(EntryBytes(a, i));
  return testsupport::AfsImage(entries);
}

// Where the game finds an entry in the archive: its table of contents.
uint32_t EntryPosition(const SampleArchive& a, uint32_t entry) {
  return testsupport::GetLe32(ArchiveImage(a), 8 + 8 * static_cast<size_t>(entry));
}

int Make(const fs::path& game) {
  bool ok = true;
  for (const SampleArchive& a : kArchives) ok = WriteFile(game / "img" / a.name, ArchiveImage(a)) && ok;
  for (const SamplePatch& p : kPatches) ok = WriteFile(PatchPath(game, p), PatchBytes(p)) && ok;
  ok = WriteFile(game / "korvalin" / "korvalin.xml", kConfig) && ok;
  ok = WriteFile(game / "korvalin" / "music.xml", kMusic) && ok;
  ok = WriteFile(game / "korvalin" / "stadium.xml", kStadium) && ok;
  return ok ? 0 : 1;
}

// ---- The game run -------------------------------------------------------------

// Where the run keeps its records and buffers, in the synthetic host's free
// memory.
const uint32_t kScratch = static_cast<uint32_t>(synth::kScratch);
const uint32_t kObject = kScratch;          // sizes table at +0x11C, field at +0x27C
const uint32_t kRecord = kScratch + 0x800;  // the entry load record
const uint32_t kJob = kScratch + 0x900;
const uint32_t kRequest = kScratch + 0xA00;
const uint32_t kPathTexts = kScratch + 0x1000;    // 0x100 per archive
const uint32_t kArchiveHandles = kScratch + 0x2000;  // 4 per archive
const uint32_t kBuffers = kScratch + 0x10000;       // 0x10000 per load

std::string Hex(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof(s), "0x%X", v);
  return s;
}

// What the answer line of a host command tells the demo.
enum class Role {
  Other,            // nothing: the line is not read
  Startup,          // whether the library was loaded when the game started
  ClockStart,       // the game clock before the run
  ClockEnd,         // the game clock after the run
  MusicTable,       // the bytes of the music table
  MusicText,        // one text that a music record points at
  StadiumTable,     // the bytes of the stadium table
  StadiumText,      // one text that a stadium record points at
  RequestSize,      // the read size the request-size site chose for a load
  TableSize,        // the size the table-size site gave a load
  TableSizeRepeat,  // the size the same site gave the load a second time
  PieceRead,        // the bytes one run of the read job read
  LoadBuffer,       // the bytes a load ends with in its buffer
};

struct Command {
  std::string text;
  Role role = Role::Other;
  int load = -1;     // index into kLoads
  int record = -1;   // table record
  int field = -1;    // text field of the record
};

// The patch file a load would be served from, if there is one in the sample.
const SamplePatch* PatchFor(const SampleLoad& l) {
  for (const SamplePatch& p : kPatches) {
    if (p.archive == l.archive &&
        std::string(p.name).find("_" + std::to_string(l.entry) + ".") != std::string::npos) {
      return &p;
    }
  }
  return nullptr;
}

// How far the game reads an entry: the size korvalin gives it for an entry
// with a patch file, the entry's own size otherwise.
uint32_t ReadLength(const SampleLoad& l) {
  const SamplePatch* p = PatchFor(l);
  return p != nullptr ? p->size : EntrySize(static_cast<uint32_t>(l.entry));
}

std::vector<Command> GameRun() {
  std::vector<Command> run;
  auto add = [&run](const std::string& text, Role role = Role::Other, int load = -1,
                    int record = -1, int field = -1) {
    run.push_back(Command{text, role, load, record, field});
  };
  add("echo the game starts", Role::Other);
  add("startup", Role::Startup);
  add("qpc", Role::ClockStart);

  add("dump " + Hex(static_cast<uint32_t>(host::kMusicTable)) + " " +
          std::to_string(host::kMusicCount * host::kMusicEntrySize),
      Role::MusicTable);
  for (uint32_t i = 0; i < host::kMusicCount; ++i) {
    const uint32_t record = static_cast<uint32_t>(host::kMusicTable) + i * host::kMusicEntrySize;
    add("text [" + Hex(record + 4) + "]", Role::MusicText, -1, static_cast<int>(i), 0);
    add("text [" + Hex(record + 8) + "]", Role::MusicText, -1, static_cast<int>(i), 1);
  }
  add("dump " + Hex(static_cast<uint32_t>(host::kStadiumTable)) + " " +
          std::to_string(host::kStadiumCount * host::kStadiumEntrySize),
      Role::StadiumTable);
  for (uint32_t i = 0; i < host::kStadiumCount; ++i) {
    const uint32_t record =
        static_cast<uint32_t>(host::kStadiumTable) + i * host::kStadiumEntrySize;
    const uint32_t pointers[3] = {216, 224, 232};  // continent, nation, city
    for (int f = 0; f < 3; ++f) {
      add("text [" + Hex(record + pointers[f]) + "]", Role::StadiumText, -1, static_cast<int>(i), f);
    }
  }

  // The game opens its archives: its own handle, then the registration site.
  for (size_t a = 0; a < std::size(kArchives); ++a) {
    const SampleArchive& archive = kArchives[a];
    const std::string path = std::string("img\\") + archive.name;
    const uint32_t text = kPathTexts + 0x100 * static_cast<uint32_t>(a);
    add("open " + Hex(kArchiveHandles + 4 * static_cast<uint32_t>(a)) + " " + path);
    add("pokes " + Hex(text) + " " + path);
    add("run archiveopen edi=" + std::to_string(archive.number) + " esi=" +
        Hex(0x0BEC0000u + static_cast<uint32_t>(a)) + " eax=" + Hex(text));
  }

  // The entry loads.
  for (size_t k = 0; k < std::size(kLoads); ++k) {
    const SampleLoad& l = kLoads[k];
    const int load = static_cast<int>(k);
    const SampleArchive& archive = kArchives[l.archive];
    const std::string n = std::to_string(archive.number), e = std::to_string(l.entry);
    const uint32_t size = EntrySize(static_cast<uint32_t>(l.entry));
    const uint32_t position = EntryPosition(archive, static_cast<uint32_t>(l.entry));
    const uint32_t buffer = kBuffers + 0x10000 * static_cast<uint32_t>(k);
    const std::string handle = "[" + Hex(kArchiveHandles + 4 * static_cast<uint32_t>(l.archive)) + "]";
    add("echo the game loads " + std::string(archive.name) + " entry " + e);
    add("run entrycall ecx=" + n + " eax=" + e);
    add("poked " + Hex(kRecord + 0x0C) + " " + n + " " + e);
    add("run requestsize eax=" + std::to_string(size) + " ecx=" + Hex(kRecord), Role::RequestSize,
        load);
    add("poked " + Hex(kObject + 0x11C + 4 * static_cast<uint32_t>(l.entry)) + " " +
        std::to_string(size));
    add("run tablesize esi=" + Hex(kObject) + " edi=" + e, Role::TableSize, load);
    add("run tablesizerepeat esi=" + Hex(kObject) + " edi=" + e, Role::TableSizeRepeat, load);
    add("run eventcreate push=0 push=0 push=1 push=0");
    add("fill " + Hex(kRequest) + " 0x40 0");
    add("poked " + Hex(kRequest + 0x14) + " [" + Hex(static_cast<uint32_t>(synth::kCapture)) + "]");
    add("poked " + Hex(kRequest) + " " + handle);
    add("poked " + Hex(kJob + 0x30) + " " + Hex(static_cast<uint32_t>(host::kFileReadJobRoutine)) +
        " " + Hex(kRequest));
    add("fill " + Hex(buffer) + " 0x10000 0");
    // The read job, piece after piece, each at the game's own position in
    // the archive, as far as the game reads the entry with korvalin (without
    // it, an entry with a patch file is read on past its end; only its own
    // size is compared).
    const uint32_t total = std::max(ReadLength(l), EntrySize(static_cast<uint32_t>(l.entry)));
    for (uint32_t offset = 0; offset < total; offset += kPiece) {
      const std::string at = Hex(position + offset);
      add("poked " + Hex(kRequest + 0x0C) + " " + at);
      add("poked " + Hex(kRequest + 0x18) + " " + at);
      add("poked " + Hex(kRequest + synth::kRequestBuffer) + " " + Hex(buffer + offset) + " " +
          std::to_string(kPiece));
      add("run jobdispatch esi=" + Hex(kJob) + " eax=" +
          Hex(static_cast<uint32_t>(host::kFileReadJobRoutine)));
      add("peek " + Hex(kRequest + synth::kRequestBytesRead), Role::PieceRead, load);
    }
    add("run eventclose eax=[" + Hex(kRequest + 0x14) + "] ebx=" + Hex(static_cast<uint32_t>(synth::kCloseFunction)) +
        " esi=" + Hex(kObject) + " edi=0x600DF00D");
    add("dump " + Hex(buffer) + " " + std::to_string(total), Role::LoadBuffer, load);
  }

  add("echo the game waits " + std::to_string(kClockPauseMs) + " ms");
  add("sleep " + std::to_string(kClockPauseMs));
  add("qpc", Role::ClockEnd);
  return run;
}

// ---- Reading what synthhost.exe printed -----------------------------------------

// The value of `key=` in a line, up to the next space ("" when absent).
std::string Field(const std::string& line, const std::string& key) {
  const std::string probe = " " + key + "=";
  size_t at = (" " + line).find(probe);
  if (at == std::string::npos) return std::string();
  at += probe.size() - 1;
  size_t end = line.find(' ', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

uint32_t HexField(const std::string& line, const std::string& key) {
  return static_cast<uint32_t>(std::strtoul(Field(line, key).c_str(), nullptr, 16));
}

long long DecimalField(const std::string& line, const std::string& key) {
  return std::strtoll(Field(line, key).c_str(), nullptr, 10);
}

std::string HexBytes(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return bytes;
}

// What one game run printed, command by command.
struct RunOutput {
  std::vector<std::vector<std::string>> lines;  // per command
  std::string problem;                          // empty when the run went through
};

RunOutput Split(const std::vector<Command>& run, const std::string& path) {
  RunOutput out;
  std::string all;
  if (!ReadFile(path, &all)) {
    out.problem = "cannot read " + path;
    return out;
  }
  std::vector<std::string> lines;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  size_t next = 0;
  for (const Command& c : run) {
    std::string word = c.text.substr(0, c.text.find(' '));
    if (word == "poked" || word == "pokes" || word == "fill") word = "poke";
    std::vector<std::string> expected = {word};
    if (word == "run") expected.push_back("stack");
    std::vector<std::string> got;
    for (const std::string& w : expected) {
      if (next >= lines.size() || lines[next].compare(0, w.size() + 1, w + " ") != 0) {
        out.problem = "the game run stopped at \"" + c.text + "\": " +
                      (next < lines.size() ? lines[next] : std::string("(no more output)"));
        return out;
      }
      got.push_back(lines[next++]);
    }
    out.lines.push_back(got);
  }
  if (next >= lines.size() || lines[next] != "end") out.problem = "the game run did not end";
  return out;
}

// ---- The figures -------------------------------------------------------------

struct Clock {
  long long real = 0, game = 0;  // counts between the two readings
  double Ratio() const { return real > 0 ? static_cast<double>(game) / static_cast<double>(real) : 0; }
};

struct Tables {
  std::string music, stadium;                      // the raw tables
  std::vector<std::vector<std::string>> musicText;   // per record: title, artist
  std::vector<std::vector<std::string>> stadiumText; // per record: continent, nation, city
};

struct Load {
  uint32_t requestSize = 0, tableSize = 0, repeatSize = 0;
  uint32_t read = 0;
  std::string bytes;
};

struct Measured {
  bool libraryAtStart = false;  // korvalin.dll was in the process when the game's main began
  Clock clock;
  Tables tables;
  std::vector<Load> loads;
};

Measured Measure(const std::vector<Command>& run, const RunOutput& out) {
  Measured m;
  m.tables.musicText.assign(host::kMusicCount, std::vector<std::string>(2));
  m.tables.stadiumText.assign(host::kStadiumCount, std::vector<std::string>(3));
  m.loads.resize(std::size(kLoads));
  std::string start, end;
  for (size_t i = 0; i < run.size() && i < out.lines.size(); ++i) {
    const Command& c = run[i];
    const std::string& line = out.lines[i][0];
    Load* load = c.load >= 0 ? &m.loads[static_cast<size_t>(c.load)] : nullptr;
    switch (c.role) {
      case Role::Startup: m.libraryAtStart = Field(line, "korvalin") == "1"; break;
      case Role::ClockStart: start = line; break;
      case Role::ClockEnd: end = line; break;
      case Role::MusicTable: m.tables.music = HexBytes(Field(line, "bytes")); break;
      case Role::StadiumTable: m.tables.stadium = HexBytes(Field(line, "bytes")); break;
      case Role::MusicText:
        m.tables.musicText[static_cast<size_t>(c.record)][static_cast<size_t>(c.field)] = SynthTextValue(line);
        break;
      case Role::StadiumText:
        m.tables.stadiumText[static_cast<size_t>(c.record)][static_cast<size_t>(c.field)] = SynthTextValue(line);
        break;
      case Role::RequestSize: load->requestSize = HexField(line, "eax") - 0x7FF; break;
      case Role::TableSize: load->tableSize = HexField(line, "eax"); break;
      case Role::TableSizeRepeat: load->repeatSize = HexField(line, "edx"); break;
      case Role::PieceRead: load->read += HexField(line, "value"); break;
      case Role::LoadBuffer: load->bytes = HexBytes(Field(line, "bytes")); break;
      case Role::Other: break;
    }
  }
  // The real counter's reading is taken as the middle of the two real
  // readings around the game's own.
  auto middle = [](const std::string& line) {
    return (DecimalField(line, "direct") + DecimalField(line, "direct2")) / 2;
  };
  m.clock.real = middle(end) - middle(start);
  m.clock.game = DecimalField(end, "host") - DecimalField(start, "host");
  return m;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string CString(const std::string& bytes, size_t at, size_t room) {
  std::string s = bytes.substr(at, room);
  return s.substr(0, s.find('\0'));
}

uint32_t Le16(const std::string& bytes, size_t at) {
  return ReadLe16(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

int CountLines(const std::string& text, const std::string& start) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.compare(0, start.size(), start) == 0;
  return n;
}

struct Entry {
  std::string bytes;
};

// Entry `index` of an archive in the game folder, read through its table.
Entry ReadEntry(const fs::path& game, const SampleArchive& a, uint32_t index) {
  std::string archive;
  ReadFile(game / "img" / a.name, &archive);
  Entry e;
  if (archive.size() < 16 + 8 * static_cast<size_t>(index)) return e;
  const uint32_t position = testsupport::GetLe32(archive, 8 + 8 * static_cast<size_t>(index));
  const uint32_t size = testsupport::GetLe32(archive, 12 + 8 * static_cast<size_t>(index));
  if (position < archive.size()) e.bytes = archive.substr(position, size);
  return e;
}

// Whether a load gave the game `expected`: its size at every size site, and
// its bytes from the first one on.
bool Received(const Load& got, const std::string& expected) {
  const uint32_t size = static_cast<uint32_t>(expected.size());
  return got.requestSize == size && got.tableSize == size && got.repeatSize == size &&
         got.read >= size && got.bytes.size() >= size && got.bytes.compare(0, size, expected) == 0;
}

// The third run, through the proxy dinput8.dll: whether korvalin.dll came in
// before main, and whether the game was given what it was given through the
// launcher.
void SummaryProxied(const fs::path& game, const std::vector<Command>& run, const Measured& with,
                    const std::string& proxiedPath) {
  const RunOutput out = Split(run, proxiedPath);
  if (!out.problem.empty()) {
    std::printf("  through dinput8.dll: no figures, %s\n", out.problem.c_str());
    return;
  }
  const Measured proxied = Measure(run, out);
  // The tables hold pointers into korvalin's memory, which differ from run
  // to run: their texts are compared, and the stadium names held in place.
  bool same = proxied.tables.musicText == with.tables.musicText &&
              proxied.tables.stadiumText == with.tables.stadiumText &&
              proxied.tables.stadium.size() == with.tables.stadium.size();
  for (uint32_t i = 0; same && i < host::kStadiumCount; ++i) {
    const size_t at = i * host::kStadiumEntrySize;
    same = CString(proxied.tables.stadium, at + 113, 103) == CString(with.tables.stadium, at + 113, 103);
  }
  for (size_t k = 0; k < std::size(kLoads); ++k) {
    const Load& a = proxied.loads[k];
    const Load& b = with.loads[k];
    same = same && a.requestSize == b.requestSize && a.tableSize == b.tableSize &&
           a.repeatSize == b.repeatSize && a.read == b.read && a.bytes == b.bytes;
  }
  std::printf("  through dinput8.dll (the proxy, no launcher): korvalin.dll in the game's process before "
              "the game's main began: %s; archive entries and tables as through the launcher: %s; "
              "clock ratio %.3f\n",
              proxied.libraryAtStart ? "yes" : "no", same ? "yes" : "NO", proxied.clock.Ratio());
  std::string report;
  ReadFile(game / "korvalin" / "proxy-dinput8.txt", &report);
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::printf("    korvalin\\proxy-dinput8.txt: %s\n", line.c_str());
  }
}

int Summary(const fs::path& game, const std::string& plainPath, const std::string& korvalinPath,
            const std::string& proxiedPath) {
  const std::vector<Command> run = GameRun();
  const RunOutput plainOut = Split(run, plainPath), korvalinOut = Split(run, korvalinPath);
  for (const auto* o : {&plainOut, &korvalinOut}) {
    if (!o->problem.empty()) {
      std::printf("summary: no figures, %s: %s\n", o == &plainOut ? "the run without korvalin" :
                  "the run with korvalin", o->problem.c_str());
      return 2;
    }
  }
  const Measured plain = Measure(run, plainOut), with = Measure(run, korvalinOut);
  std::string log;
  ReadFile(game / "korvalin" / "log.txt", &log);

  std::printf("Summary, measured from the game run without korvalin and with it:\n");
  std::printf("  korvalin.dll in the game's process before the game's main began: %s (without korvalin: %s)\n",
              with.libraryAtStart ? "yes" : "no", plain.libraryAtStart ? "yes" : "no");

  // Archive entries: what the game was given, against the files on disk.
  int patched = 0, served = 0, servedPlain = 0;
  std::string detail;
  for (size_t k = 0; k < std::size(kLoads); ++k) {
    const SampleLoad& l = kLoads[k];
    const SampleArchive& a = kArchives[l.archive];
    const Entry entry = ReadEntry(game, a, static_cast<uint32_t>(l.entry));
    const SamplePatch* p = PatchFor(l);
    std::string patch;
    if (p != nullptr) {
      ++patched;
      ReadFile(PatchPath(game, *p), &patch);
      servedPlain += Received(plain.loads[k], patch);
    }
    const std::string& expected = p != nullptr ? patch : entry.bytes;
    const bool ok = Received(with.loads[k], expected);
    served += p != nullptr && ok;
    std::string line = "    " + std::string(a.name) + " entry " + std::to_string(l.entry);
    if (p != nullptr) {
      line += ": " + std::to_string(patch.size()) + " bytes, " +
              (ok ? "equal to" : "NOT equal to") + " patch\\" + a.name + "\\" + p->name +
              " (the archive's entry: " + std::to_string(entry.bytes.size()) + " bytes)";
    } else {
      line += " (no patch file): " + std::to_string(entry.bytes.size()) + " bytes, " +
              (ok ? "equal to" : "NOT equal to") + " the archive's entry";
    }
    detail += line + "\n";
    const Load& got = with.loads[k];
    if (!ok) {
      detail += "      the game was given the sizes " + std::to_string(got.requestSize) + ", " +
                std::to_string(got.tableSize) + ", " + std::to_string(got.repeatSize) + " and read " +
                std::to_string(got.read) + " bytes\n";
    }
  }
  std::printf("  archive entries served from patch files: %d of %d, bytes compared (without korvalin: %d)\n%s",
              served, patched, servedPlain, detail.c_str());

  // Every file in the patch folders, and why the log does not name some.
  std::vector<std::string> names, notTaken;
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator(game / "korvalin" / "patch", ec)) {
    for (const auto& f : fs::directory_iterator(dir.path(), ec)) {
      names.push_back(dir.path().filename().string() + "\\" + f.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (log.find(name) != std::string::npos) continue;
    const std::string folder = name.substr(0, name.find('\\'));
    const std::string file = name.substr(name.find('\\') + 1);
    std::string why;
    const size_t underscore = file.rfind('_');
    std::string archive;
    if (underscore != std::string::npos && ReadFile(game / "img" / folder, &archive)) {
      const long index = std::strtol(file.c_str() + underscore + 1, nullptr, 10);
      const uint32_t count = testsupport::GetLe32(archive, 4);
      if (index < 0 || static_cast<uint32_t>(index) >= count) {
        why = " (" + folder + " has no entry " + std::to_string(index) + ")";
      }
    }
    notTaken.push_back(name + why);
  }
  std::printf("    patch files taken (the log's \"Init patch file\" lines): %d of %zu",
              CountLines(log, "Init patch file"), names.size());
  for (size_t i = 0; i < notTaken.size(); ++i) {
    std::printf("%s%s", i == 0 ? "; not taken: " : ", ", notTaken[i].c_str());
  }
  std::printf("\n");

  // Music records.
  std::vector<std::string> changes;
  for (uint32_t i = 0; i < host::kMusicCount; ++i) {
    const size_t at = i * host::kMusicEntrySize;
    if (plain.tables.music.compare(at, host::kMusicEntrySize, with.tables.music, at,
                                   host::kMusicEntrySize) == 0) {
      continue;
    }
    const auto& b = plain.tables.musicText[i];
    const auto& w = with.tables.musicText[i];
    changes.push_back("record " + std::to_string(i) + ": " + Quoted(b[0]) + " by " + Quoted(b[1]) +
                      ", index " + std::to_string(Le16(plain.tables.music, at)) + "  ->  " +
                      Quoted(w[0]) + " by " + Quoted(w[1]) + ", index " +
                      std::to_string(Le16(with.tables.music, at)));
  }
  std::printf("  music records changed: %zu of %u\n", changes.size(), host::kMusicCount);
  for (const std::string& c : changes) std::printf("    %s\n", c.c_str());

  // Stadium records.
  changes.clear();
  for (uint32_t i = 0; i < host::kStadiumCount; ++i) {
    const size_t at = i * host::kStadiumEntrySize;
    if (plain.tables.stadium.compare(at, host::kStadiumEntrySize, with.tables.stadium, at,
                                     host::kStadiumEntrySize) == 0) {
      continue;
    }
    auto describe = [&](const Tables& t) {
      return Quoted(CString(t.stadium, at + 113, 103)) + " in " + t.stadiumText[i][2] + ", " +
             std::to_string(testsupport::GetLe32(t.stadium, at + 8)) + " seats";
    };
    changes.push_back("record " + std::to_string(i) + ": " + describe(plain.tables) + "  ->  " +
                      describe(with.tables));
  }
  std::printf("  stadium records changed: %zu of %u\n", changes.size(), host::kStadiumCount);
  for (const std::string& c : changes) std::printf("    %s\n", c.c_str());

  // The clock.
  std::printf("  clock ratio: %.3f as measured (configured %g; without korvalin %.3f)\n",
              with.clock.Ratio(), kConfiguredRatio, plain.clock.Ratio());
  std::printf("    the game's clock advanced %lld counts while the real one advanced %lld\n",
              with.clock.game, with.clock.real);
  if (!proxiedPath.empty()) SummaryProxied(game, run, with, proxiedPath);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "make" && argc == 3) return Make(argv[2]);
  if (what == "commands" && argc == 2) {
    for (const Command& c : GameRun()) std::printf("%s\n", c.text.c_str());
    return 0;
  }
  if (what == "summary" && (argc == 5 || argc == 6)) {
    return Summary(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "");
  }
  std::fprintf(stderr,
               "usage: korvalin-demo make <game> | commands | summary <game> <plain> <korvalin> "
               "[<proxied>]\n");
  return 2;
}
