// korvalin-afs on the shared real archives and on archives made here, and
// what korvalin-check says about names that go wrong in practice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "afs/afs_names.h"
#include "support/afs_writer.h"
#include "support/contains.h"
#include "support/program_run.h"
#include "support/temp_text.h"
#include "tools/afs/afs_tool.h"
#include "tools/check/check_fs.h"
#include "tools/check/checker.h"

namespace fs = std::filesystem;

namespace {

// A path as the program under test spells it: a 32-bit Windows program sees
// the Linux folder on drive Z:.
std::string ProgramPath(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) c = c == '/' ? '\\' : c;
#endif
  return path;
}

// A real archive that the checkout carries (tests/fixtures/afs), read where
// it lies.
std::string Fixture(const std::string& name) {
  const std::string path = ProgramPath(std::string(KORVALIN_TEST_FIXTURES) + "/afs/" + name);
  std::error_code error;
  if (!fs::is_regular_file(fs::u8path(path), error)) {
    ADD_FAILURE() << "the fixture archive " << name << " is not at " << path
                  << ": it belongs to the checkout (tests/fixtures/afs)";
  }
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Folder {
 public:
  Folder() {
    static int counter = 0;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() /
            ("korvalin-afs-" + std::to_string(stamp % 1000000007) + "-" + std::to_string(++counter));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~Folder() {
    std::error_code error;
    fs::remove_all(root_, error);
  }
  std::string Path() const { return root_.string(); }
  std::string Native(const std::string& relative) const { return (root_ / relative).make_preferred().string(); }
  void Write(const std::string& relative, const std::string& bytes) const {
    const fs::path path = (root_ / relative).make_preferred();
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path root_;
};

int Extract(const afstool::Archive& archive, const afstool::ExtractOptions& options, std::string* folder,
            std::string* lines) {
  bool game = false;
  std::string error;
  if (!afstool::TargetFolder(options.to, archive.file, folder, &game, &error)) {
    *lines = error;
    return 2;
  }
  testsupport::TempText out;
  const int status = afstool::Extract(archive, options, *folder, out.File(), out.File(), nullptr);
  *lines = out.Text();
  return status;
}

std::string WithSeparator(const std::string& folder, const std::string& name) {
  return check::JoinName(folder, name).path;
}

int Count(const std::vector<check::Finding>& findings, check::FindingCode code) {
  int n = 0;
  for (const check::Finding& f : findings) n += f.code == code ? 1 : 0;
  return n;
}

std::string All(const std::vector<check::Finding>& findings) {
  std::string text;
  for (const check::Finding& f : findings) text += f.message + "\n";
  return text;
}

// The report as korvalin-check prints it.
std::string TextOf(const check::Report& report) {
  testsupport::TempText out;
  check::WriteText(report, out.File());
  return out.Text();
}

check::Report CheckGame(const Folder& game) {
  check::Report report;
  std::string error;
  EXPECT_TRUE(check::RunCheck(game.Path(), &report, &error)) << error;
  return report;
}

const std::string kAfsConfig =
    "<KORVALIN><Configuration><Modules><Module name=\"AFSPatch\" enable=\"1\">"
    "<PatchFolder>patch</PatchFolder><PatchFolder>more</PatchFolder></Module></Modules>"
    "</Configuration></KORVALIN>";

}  // namespace

// ------------------------------------------------------------ korvalin-afs

TEST(AfsTool, ListsTheRealArchiveWithItsNamesAndDates) {
  afstool::Archive archive;
  ASSERT_EQ(afstool::ReadArchive(Fixture("RealAfs.afs"), &archive), afstool::ReadResult::Ok);
  EXPECT_EQ(archive.entryCount, 3u);
  EXPECT_EQ(archive.names, AfsNameTableResult::Found);
  EXPECT_EQ(archive.namesPosition, 2412544u);
  EXPECT_EQ(archive.namesSize, 144u);
  struct Want {
    uint32_t position, size;
    const char* name;
    const char* patchFile;
  } wants[] = {
      {2048, 478200, "GottaGoFast.png", "GottaGoFast_0.bin"},
      {481280, 1414255, "Documentation.png", "Documentation_1.bin"},
      {1896448, 514993, "ChaoDeletThis.png", "ChaoDeletThis_2.bin"},
  };
  ASSERT_EQ(archive.entries.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const afstool::Entry& e = archive.entries[i];
    EXPECT_EQ(e.position, wants[i].position) << i;
    EXPECT_EQ(e.size, wants[i].size) << i;
    EXPECT_EQ(e.name.name, wants[i].name) << i;
    EXPECT_EQ(e.patchFile, wants[i].patchFile) << i;
    EXPECT_TRUE(e.name.hasDate) << i;
  }
  EXPECT_EQ(archive.entries[0].name.year, 2019);
  const std::string text = afstool::ListText(archive);
  EXPECT_CONTAINS(text, "     0       2048     478200  2019-02-21 12:46:38  GottaGoFast.png");
  const std::string json = afstool::ListJson(archive);
  EXPECT_CONTAINS(json, "\"name\":\"Documentation.png\",\"date\":\"2019-08-30 00:48:12\"");

  // Packed with no alignment, a name table given by its position only (the
  // first entry's bytes where its size would be), with no plausible dates.
  Folder folder;
  const std::string packed = testsupport::AfsPackedImageWithNamePosition(
      {"0123456789", "the second entry: 28 bytes.."}, {"notes.txt", "kit.dat"});
  ASSERT_EQ(testsupport::GetLe32(packed, 24), 8u + 16u + 4u + 10u + 28u);
  folder.Write("packed.afs", packed);
  ASSERT_EQ(afstool::ReadArchive(folder.Native("packed.afs"), &archive), afstool::ReadResult::Ok);
  EXPECT_EQ(archive.names, AfsNameTableResult::Found);
  ASSERT_EQ(archive.entries.size(), 2u);
  EXPECT_EQ(archive.entries[0].position, 28u);
  EXPECT_EQ(archive.entries[0].name.name, "notes.txt");
  EXPECT_EQ(archive.entries[1].name.name, "kit.dat");
  EXPECT_FALSE(archive.entries[1].name.hasDate);
  EXPECT_EQ(archive.entries[1].patchFile, "kit_1.bin");
  EXPECT_EQ(archive.entries[1].size, 28u);
}

// Every real archive the run has, the carried ones and those of the folder
// that KORVALIN_AFS_FIXTURES names (when set), is read or refused with a
// reason, and what is read lies inside the file and is listed whole.
TEST(AfsTool, ReadsEveryRealArchiveOrSaysWhyNot) {
  std::vector<std::string> folders = {std::string(KORVALIN_TEST_FIXTURES) + "/afs"};
  if (std::string(KORVALIN_AFS_FIXTURES) != "") folders.push_back(KORVALIN_AFS_FIXTURES);
  std::size_t read = 0;
  for (const std::string& folder : folders) {
    std::error_code error;
    ASSERT_TRUE(fs::is_directory(fs::u8path(ProgramPath(folder)), error))
        << "no folder of AFS archives at " << folder
        << (folder == folders[0] ? "" : " (named by KORVALIN_AFS_FIXTURES)");
    for (const auto& item : fs::directory_iterator(fs::u8path(ProgramPath(folder)))) {
      if (item.path().extension() != ".afs") continue;
      const std::string path = item.path().u8string();
      afstool::Archive archive;
      const afstool::ReadResult result = afstool::ReadArchive(path, &archive);
      if (result != afstool::ReadResult::Ok) {
        EXPECT_EQ(result, afstool::ReadResult::Refused) << path;
        EXPECT_NE(archive.table.result, AfsTableResult::Ok) << path;
        continue;
      }
      ++read;
      const uint64_t size = fs::file_size(item.path());
      ASSERT_EQ(archive.entries.size(), archive.entryCount) << path;
      const std::string text = afstool::ListText(archive);
      for (const afstool::Entry& e : archive.entries) {
        EXPECT_LE(uint64_t{e.position} + e.size, size) << path;
        EXPECT_CONTAINS(text, e.patchFile) << path << "\n" << text;
      }
    }
  }
  EXPECT_GE(read, 1u) << "RealAfs.afs at least";
}

TEST(AfsTool, RefusesWhatThePluginRefuses) {
  Folder folder;
  std::string bad = ReadAll(Fixture("RealAfs.afs"));
  ASSERT_EQ(bad.size(), 2414592u);
  bad[2] = 'D';  // the recipe of BadHeader.afs: "AFD"
  bad[0x24D040] = 0;
  bad[0x24D070] = 0;
  folder.Write("BadHeader.afs", bad);
  folder.Write("short.afs", "AFS");
  folder.Write("lies.afs", testsupport::AfsHeaderOnly(1000000u, 3));
  fs::create_directories(fs::path(folder.Native("folder.afs")));
  struct Case {
    const char* file;
    afstool::ReadResult read;
    AfsTableResult table;
    uint32_t headerCount;
    bool tooLargeFor32Bit;
  } cases[] = {
      {"BadHeader.afs", afstool::ReadResult::Refused, AfsTableResult::BadMagic, 0, false},
      {"short.afs", afstool::ReadResult::Refused, AfsTableResult::ShortHeader, 0, false},
      {"lies.afs", afstool::ReadResult::Refused, AfsTableResult::TableBeyondFile, 1000000u, false},
      {"missing.afs", afstool::ReadResult::NoSuchFile, AfsTableResult::NotOpened, 0, false},
      {"folder.afs", afstool::ReadResult::Folder, AfsTableResult::NotOpened, 0, false},
  };
  for (const Case& c : cases) {
    afstool::Archive archive;
    EXPECT_EQ(afstool::ReadArchive(folder.Native(c.file), &archive), c.read) << c.file;
    EXPECT_EQ(archive.table.result, c.table) << c.file;
    EXPECT_EQ(archive.table.headerCount, c.headerCount) << c.file;
    EXPECT_EQ(archive.table.tooLargeFor32Bit, c.tooLargeFor32Bit) << c.file;
    EXPECT_TRUE(archive.entries.empty()) << c.file;
  }
  // The printed line names the archive, the count and what the refusal means.
  afstool::Archive archive;
  const afstool::ReadResult read = afstool::ReadArchive(folder.Native("lies.afs"), &archive);
  EXPECT_EQ(afstool::ReadFailureText(archive, read),
            check::Printable(folder.Native("lies.afs")) +
                ": the plug-in refuses this archive of 1000000 entries: the file ends before its table of "
                "contents; patch files for it are never used");
  EXPECT_CONTAINS(afstool::ErrorJson("a \"b\""), "\"error\":\"a \\\"b\\\"\"");
}

TEST(AfsTool, SaysAnEmptyArchiveHasNoEntries) {
  Folder folder;
  folder.Write("Empty.afs", testsupport::AfsImage({}));
  afstool::Archive archive;
  ASSERT_EQ(afstool::ReadArchive(folder.Native("Empty.afs"), &archive), afstool::ReadResult::Ok);
  EXPECT_EQ(archive.entryCount, 0u);
  const std::string text = afstool::ListText(archive);
  EXPECT_CONTAINS(text, "\nthe archive has no entries\n");
  afstool::ExtractOptions options;
  options.entries = {0};
  options.to = folder.Native("out");
  std::string target, lines;
  EXPECT_EQ(Extract(archive, options, &target, &lines), 1);
  EXPECT_EQ(lines, "entry 0: the archive has no entries; nothing written\n");
}

TEST(AfsTool, ReadsANameTableWhoseSlotLiesBeforeTheFirstEntry) {
  // The slot after the entry table is empty; the 8 bytes before the first
  // entry give the name table's position and size instead.
  Folder folder;
  std::string bytes = testsupport::AfsImageWithNames({"aaaa", "bbbbbb"}, {"one.bin", "two.adx"});
  const uint32_t firstEntry = testsupport::GetLe32(bytes, 8);
  testsupport::PutLe32(&bytes, firstEntry - 8, testsupport::GetLe32(bytes, 8 + 16));
  testsupport::PutLe32(&bytes, firstEntry - 4, testsupport::GetLe32(bytes, 12 + 16));
  testsupport::PutLe32(&bytes, 8 + 16, 0);
  testsupport::PutLe32(&bytes, 12 + 16, 0);
  folder.Write("Moved.afs", bytes);
  afstool::Archive archive;
  ASSERT_EQ(afstool::ReadArchive(folder.Native("Moved.afs"), &archive), afstool::ReadResult::Ok);
  EXPECT_EQ(archive.names, AfsNameTableResult::Found);
  EXPECT_EQ(archive.namesSize, 96u);
  ASSERT_EQ(archive.entries.size(), 2u);
  EXPECT_EQ(archive.entries[0].patchFile, "one_0.bin");
  EXPECT_EQ(archive.entries[1].patchFile, "two_1.adx");
}

TEST(AfsTool, ExtractsExactBytesAndNeverOverwritesWithoutForce) {
  Folder out;
  afstool::Archive archive;
  ASSERT_EQ(afstool::ReadArchive(Fixture("RealAfs.afs"), &archive), afstool::ReadResult::Ok);
  const std::string whole = ReadAll(Fixture("RealAfs.afs"));
  afstool::ExtractOptions options;
  options.entries = {1};
  options.to = out.Path();
  std::string folder, lines;
  EXPECT_EQ(Extract(archive, options, &folder, &lines), 0) << lines;
  const std::string written = WithSeparator(folder, "Documentation_1.bin");
  EXPECT_EQ(ReadAll(written), whole.substr(481280, 1414255));
  EXPECT_FALSE(fs::exists(fs::u8path(written + ".part")));

  // A second run keeps the file, unless forced.
  out.Write("Documentation_1.bin", "edited");
  EXPECT_EQ(Extract(archive, options, &folder, &lines), 1);
  EXPECT_CONTAINS(lines, "exists; kept (--force replaces it)");
  EXPECT_EQ(ReadAll(written), "edited");
  options.force = true;
  EXPECT_EQ(Extract(archive, options, &folder, &lines), 0) << lines;
  EXPECT_EQ(ReadAll(written).size(), 1414255u);

  // Every entry, and one the archive does not have.
  options.entries = {};
  EXPECT_EQ(Extract(archive, options, &folder, &lines), 0) << lines;
  EXPECT_EQ(ReadAll(WithSeparator(folder, "GottaGoFast_0.bin")), whole.substr(2048, 478200));
  EXPECT_EQ(ReadAll(WithSeparator(folder, "ChaoDeletThis_2.bin")).size(), 514993u);
  options.entries = {3};
  EXPECT_EQ(Extract(archive, options, &folder, &lines), 1);
  EXPECT_CONTAINS(lines, "entry 3: the archive has 3 entries (0 to 2)");
  // Nothing to write: no folder is made.
  options.to = out.Native("none/here");
  EXPECT_EQ(Extract(archive, options, &folder, &lines), 1);
  EXPECT_FALSE(fs::exists(fs::path(out.Native("none"))));
}

TEST(AfsTool, AFailedWriteLeavesNothingUnderTheFinalName) {
  Folder out;
  out.Write("X.afs", testsupport::AfsNumberedImage(2));
  afstool::Archive archive;
  ASSERT_EQ(afstool::ReadArchive(out.Native("X.afs"), &archive), afstool::ReadResult::Ok);
  EXPECT_EQ(archive.entries[0].patchFile, "X_0.bin");  // no name table: the archive's name
  // The temporary name is taken by a folder: the write fails.
  fs::create_directories(fs::path(out.Native("X_0.bin.part")));
  afstool::ExtractOptions options;
  options.entries = {0};
  options.to = out.Path();
  std::string folder, lines;
  EXPECT_EQ(Extract(archive, options, &folder, &lines), 1);
  EXPECT_CONTAINS(lines, "could not be written: ");
  // The system's reason, not a guess.
  EXPECT_EQ(lines.find("disk full"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("the system gives no reason"), std::string::npos) << lines;
  EXPECT_FALSE(fs::exists(fs::path(out.Native("X_0.bin"))));
}

TEST(AfsTool, InAGameFolderItWritesIntoTheFirstPatchFolderAndTheCheckerAgrees) {
  Folder game;
  game.Write("korvalin/korvalin.xml", kAfsConfig);
  game.Write("img/Faces.afs",
             testsupport::AfsImageWithNames({"zero", "one!", "two"}, {"face_01.bin", "face:02.bin", "face_03.adx"}));
  afstool::Archive archive;
  ASSERT_EQ(afstool::ReadArchive(game.Native("img/Faces.afs"), &archive), afstool::ReadResult::Ok);
  EXPECT_EQ(archive.entries[1].patchFile, "face_02_1.bin");
  EXPECT_TRUE(archive.entries[1].sanitised);
  EXPECT_EQ(archive.entries[2].patchFile, "face_03_2.adx");
  afstool::ExtractOptions options;
  options.to = game.Path();
  std::string folder, lines;
  EXPECT_EQ(Extract(archive, options, &folder, &lines), 0) << lines;
  EXPECT_EQ(folder, game.Native("korvalin/patch/Faces.afs"));
  EXPECT_CONTAINS(lines, "are written as _");

  const check::Report report = CheckGame(game);
  EXPECT_EQ(report.ExitCode(), 0) << All(report.problems);
  EXPECT_EQ(Count(report.warnings, check::FindingCode::PatchFileNameConfusion), 0) << All(report.warnings);
  ASSERT_EQ(report.archives.size(), 1u);
  ASSERT_EQ(report.archives[0].files.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(report.archives[0].files[i].entry, static_cast<int32_t>(i));
    EXPECT_EQ(report.archives[0].files[i].outcome, PatchFileOutcome::Registered);
  }

  // Game folders whose configuration is missing, does not parse, or names
  // no patch folder: each says which, and nothing is written.
  struct Case {
    const char* config;  // null: no korvalin.xml
    bool defaults;       // korvalin\default\korvalin.xml is there
    const char* says;
  } cases[] = {
      {nullptr, false, "but it has no "},
      {nullptr, true, "copy korvalin\\default\\*.xml into korvalin\\"},
      {"<KORVALIN>\n<Configuration>\n</KORVALIN>", false, " does not parse: "},
      {"<KORVALIN><Configuration/></KORVALIN>", false, " names no PatchFolder of the AFSPatch module"},
  };
  for (const Case& c : cases) {
    Folder bare;
    bare.Write("img/Faces.afs", testsupport::AfsNumberedImage(1));
    if (c.config != nullptr) bare.Write("korvalin/korvalin.xml", c.config);
    if (c.defaults) bare.Write("korvalin/default/korvalin.xml", kAfsConfig);
    options.to = bare.Path();
    EXPECT_EQ(Extract(archive, options, &folder, &lines), 2) << c.says;
    EXPECT_CONTAINS(lines, c.says);
    EXPECT_CONTAINS(lines, "or give --to a folder that is not a game folder");
    EXPECT_FALSE(fs::exists(fs::path(bare.Native("korvalin/patch"))));
  }
  // A parse error says where.
  Folder broken;
  broken.Write("img/Faces.afs", testsupport::AfsNumberedImage(1));
  broken.Write("korvalin/korvalin.xml", "<KORVALIN>\n<Configuration>\n</KORVALIN>");
  options.to = broken.Path();
  EXPECT_EQ(Extract(archive, options, &folder, &lines), 2);
  EXPECT_CONTAINS(lines, "(line 3, column 2): mend the XML there");
#ifndef _WIN32
  // A drive letter that this system cannot follow says what to do.
  unsetenv("WINEPREFIX");
  broken.Write("korvalin/korvalin.xml",
               "<KORVALIN><Configuration><Modules><Module name=\"AFSPatch\" enable=\"1\">"
               "<PatchFolder>D:\\mods</PatchFolder></Module></Modules></Configuration></KORVALIN>");
  EXPECT_EQ(Extract(archive, options, &folder, &lines), 2);
  EXPECT_CONTAINS(lines,
                  "set WINEPREFIX to the game's Wine prefix (its dosdevices folder maps the drive "
                  "letters), or run korvalin-afs.exe under Wine");
#endif
}

// After writing into a game folder the tool scans its patch folders as the
// plug-in does and says which file serves each entry written.
TEST(AfsTool, InAGameFolderItSaysWhichFileServesEachEntryWritten) {
  Folder game;
  game.Write("korvalin/korvalin.xml", kAfsConfig);
  game.Write("img/Faces.afs", testsupport::AfsNumberedImage(6));
  // Two older files for entry 3: one met before the new Faces_3.bin in the
  // same folder, and one in the later folder "more".
  game.Write("korvalin/patch/Faces.afs/a_3.bin", "old");
  game.Write("korvalin/more/Faces.afs/z_3.bin", "older");
  game.Write("korvalin/more/Faces.afs/z_4.bin", "older");
  afstool::Archive archive;
  ASSERT_EQ(afstool::ReadArchive(game.Native("img/Faces.afs"), &archive), afstool::ReadResult::Ok);
  afstool::ExtractOptions options;
  options.to = game.Path();
  options.entries = {3, 4};
  std::string folder, lines;
  ASSERT_EQ(Extract(archive, options, &folder, &lines), 0) << lines;
  std::vector<uint32_t> written = {3, 4};

  struct Run {
    int status;
    std::string out, errors;
  };
  auto report = [&]() {
    testsupport::TempText out, errors;
    Run run;
    run.status =
        afstool::ReportServing(archive, game.Path(), folder, written, out.File(), errors.File());
    run.out = out.Text();
    run.errors = errors.Text();
    return run;
  };
  const std::string mine3 = WithSeparator(folder, "Faces_3.bin");
  const std::string mine4 = WithSeparator(folder, "Faces_4.bin");
  const std::string older4 = game.Native("korvalin/more/Faces.afs/z_4.bin");
  Run run = report();
  // Entry 3: a_3.bin comes first in the folder; the new file is never used.
  EXPECT_EQ(run.status, 1);
  EXPECT_CONTAINS(run.errors, "warning: entry 3: " + mine3 +
                                  " is not used: " + WithSeparator(folder, "a_3.bin") +
                                  " serves the entry (it comes first in the same folder)");
  // Entry 4: the new file serves it, and shadows the one of the later folder.
  EXPECT_CONTAINS(run.out, "entry 4 is served from " + mine4 + "\n");
  EXPECT_CONTAINS(run.errors,
                  "warning: entry 4: " + mine4 + " shadows " + older4 + ", which is no longer used");

  // With the older file of the same folder gone, every new file is used.
  fs::remove(fs::path(game.Native("korvalin/patch/Faces.afs/a_3.bin")));
  run = report();
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_CONTAINS(run.out, "entry 3 is served from " + mine3 + "\n");

  // AFSPatch off: nothing written there is used.
  game.Write("korvalin/korvalin.xml",
             "<KORVALIN><Configuration><Modules><Module name=\"AFSPatch\" enable=\"0\">"
             "<PatchFolder>patch</PatchFolder></Module></Modules></Configuration></KORVALIN>");
  run = report();
  EXPECT_EQ(run.status, 1);
  EXPECT_CONTAINS(run.errors, "the AFSPatch module is not enabled");
}

// ------------------------------------------------------------ the checker

TEST(CheckNames, ANameOfTheNameTableThatMeansAnotherEntryWarnsNamingBoth) {
  Folder game;
  game.Write("korvalin/korvalin.xml", kAfsConfig);
  game.Write("img/Faces.afs", testsupport::AfsImageWithNames({"a", "b", "c"},
                                                             {"face_01.bin", "face_02.bin", "face_03.bin"}));
  game.Write("korvalin/patch/Faces.afs/face_01.bin", "x");    // whole name of entry 0, taken as 1
  game.Write("korvalin/patch/Faces.afs/face_01_2.bin", "x");  // entry 0's stem, taken as 2
  game.Write("korvalin/more/Faces.afs/face_02_0.bin", "x");   // entry 1's stem, taken as 0
  const check::Report report = CheckGame(game);
  std::vector<std::string> messages;
  for (const check::Finding& f : report.warnings) {
    if (f.code != check::FindingCode::PatchFileNameConfusion) continue;
    messages.push_back(f.message);
    EXPECT_EQ(f.archive, "Faces.afs");
    EXPECT_FALSE(f.file.empty());
  }
  ASSERT_EQ(messages.size(), 3u) << All(report.warnings);
  EXPECT_EQ(messages[0].find("img Faces.afs: face_01.bin replaces entry 1 (face_02.bin), but it is the name of entry 0;"),
            0u) << messages[0];
  EXPECT_CONTAINS(messages[0], "for entry 0 name it face_01_0.bin");
  EXPECT_CONTAINS(messages[1],
                  "face_01_2.bin replaces entry 2 (face_03.bin), but face_01 is the name of entry 0 "
                  "(face_01.bin)");
  EXPECT_CONTAINS(messages[2],
                  "face_02_0.bin replaces entry 0 (face_01.bin), but face_02 is the name of entry 1");
  EXPECT_EQ(report.ExitCode(), 0) << All(report.problems);
}

TEST(CheckNames, AFileThatIsNotUsedIsNotWarnedAboutForItsName) {
  Folder game;
  game.Write("korvalin/korvalin.xml", kAfsConfig);
  game.Write("img/Faces.afs", testsupport::AfsImageWithNames({"a", "b", "c"},
                                                             {"face_01.bin", "face_02.bin", "face_03.bin"}));
  game.Write("korvalin/patch/Faces.afs/face_02_1.bin", "x");  // serves entry 1
  game.Write("korvalin/more/Faces.afs/face_01.bin", "x");     // entry 0's name, taken as 1: shadowed
  const check::Report report = CheckGame(game);
  EXPECT_EQ(Count(report.warnings, check::FindingCode::PatchFileNameConfusion), 0) << All(report.warnings);
  EXPECT_EQ(Count(report.notes, check::FindingCode::PatchFileShadowed), 1) << All(report.notes);
}

TEST(CheckNames, TheRealArchivesNamesAreChecked) {
  Folder game;
  game.Write("korvalin/korvalin.xml", kAfsConfig);
  game.Write("img/RealAfs.afs", ReadAll(Fixture("RealAfs.afs")));
  game.Write("korvalin/patch/RealAfs.afs/GottaGoFast_1.bin", "x");
  game.Write("korvalin/more/RealAfs.afs/Documentation_1.bin", "y");
  const check::Report report = CheckGame(game);
  ASSERT_EQ(report.archives.size(), 1u);
  EXPECT_TRUE(report.archives[0].hasNames);
  EXPECT_EQ(Count(report.warnings, check::FindingCode::PatchFileNameConfusion), 1) << All(report.warnings);
  EXPECT_CONTAINS(All(report.warnings),
                  "GottaGoFast_1.bin replaces entry 1 (Documentation.png), but GottaGoFast "
                  "is the name of entry 0 (GottaGoFast.png)");
  // The second file for entry 1 is layering, not a problem.
  EXPECT_EQ(Count(report.notes, check::FindingCode::PatchFileShadowed), 1) << All(report.notes);
  EXPECT_EQ(report.ExitCode(), 0) << All(report.problems);
  const std::string json = check::ToJson(report);
  EXPECT_CONTAINS(json, "\"names\":[\"GottaGoFast.png\",\"Documentation.png\",\"ChaoDeletThis.png\"]");
  EXPECT_CONTAINS(json, "\"code\":\"patch-file-name-confusion\",\"message\":");
}

TEST(CheckNames, NamesTheGameCannotOpenEmptyFilesAndUtf8Lists) {
  Folder game;
  game.Write("korvalin/korvalin.xml",
             "<KORVALIN><Configuration><Modules><Module name=\"AFSPatch\" enable=\"1\">"
             "<PatchFolder>patch</PatchFolder></Module>"
             "<Module name=\"MusicSelector\" enable=\"1\" config=\"music.xml\"/></Modules>"
             "</Configuration></KORVALIN>");
  game.Write("korvalin/music.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KORVALIN><MusicSelector>"
             "<Music name=\"Caf\xc3\xa9\" artist=\"A\" index=\"1\"/></MusicSelector></KORVALIN>");
  game.Write("img/X.afs", testsupport::AfsNumberedImage(8));
  game.Write("korvalin/patch/X.afs/empty_4.bin", "");
  // Cyrillic Zhe: outside ASCII, and outside the Western code page.
  std::ofstream(fs::u8path(game.Native("korvalin/patch/X.afs") + "/\xd0\x96_3.bin"), std::ios::binary) << "z";
  int unreadable = 1;
#ifndef _WIN32
  // Names Windows cannot hold: Wine hands them over as characters of no
  // code page.
  game.Write(std::string("korvalin/patch/X.afs/a\x01_5.bin"), "c");
  game.Write("korvalin/patch/X.afs/q?_6.bin", "q");
  // Shadowed by a\x01_5.bin: the line names that file, escaped.
  game.Write("korvalin/patch/X.afs/b_5.bin", "b");
  unreadable = 3;
#endif
  const check::Report report = CheckGame(game);
  EXPECT_EQ(Count(report.problems, check::FindingCode::PatchFileNotInCodePage), unreadable) << All(report.problems);
#ifndef _WIN32
  EXPECT_CONTAINS(All(report.problems), "a\\x01_5.bin");
  EXPECT_CONTAINS(All(report.notes), "b_5.bin is not used: ");
  EXPECT_CONTAINS(All(report.notes), "a\\x01_5.bin)");
  EXPECT_EQ(All(report.notes).find('\x01'), std::string::npos) << All(report.notes);
#endif
  // In the archive's section, the files the game cannot open are marked.
  const std::string text = TextOf(report);
  std::size_t marked = 0;
  for (std::size_t at = 0; (at = text.find(" - NOT USED: the game cannot open this name\n", at)) != std::string::npos;
       ++at) {
    ++marked;
  }
  EXPECT_EQ(marked, static_cast<std::size_t>(unreadable)) << text;
  EXPECT_CONTAINS(text, "loads: 1 element, ");
  EXPECT_CONTAINS(All(report.problems), "the game cannot open this name");
  EXPECT_EQ(report.ExitCode(), 1);
  EXPECT_EQ(Count(report.warnings, check::FindingCode::PatchFileEmpty), 1) << All(report.warnings);
  EXPECT_EQ(Count(report.warnings, check::FindingCode::ListUtf8), 1) << All(report.warnings);
  EXPECT_CONTAINS(All(report.warnings), "shows each such character as two");
}

TEST(CheckNames, AConfigurationThatDoesNotLoadSaysWhereToLook) {
  Folder game;
  game.Write("korvalin/korvalin.xml", "<KORVALIN>\n<Configuration>\n</KORVALIN>");
  game.Write("img/X.afs", testsupport::AfsNumberedImage(2));
  const check::Report report = CheckGame(game);
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(report.problems[0].code, check::FindingCode::ConfigNotLoaded);
  EXPECT_CONTAINS(report.problems[0].message, "in a text editor and mend the XML at line 3, column 2");
  const std::string text = TextOf(report);
  EXPECT_EQ(text.find("no Module element"), std::string::npos) << text;

  Folder none;
  none.Write("img/X.afs", testsupport::AfsNumberedImage(2));
  const check::Report missing = CheckGame(none);
  ASSERT_FALSE(missing.problems.empty());
  EXPECT_CONTAINS(missing.problems[0].message, "Put korvalin.xml into");

  // A fresh unpack: the defaults lie in korvalin\default\ until copied.
  none.Write("korvalin/default/korvalin.xml", kAfsConfig);
  const check::Report fresh = CheckGame(none);
  ASSERT_FALSE(fresh.problems.empty());
  EXPECT_EQ(fresh.problems[0].code, check::FindingCode::ConfigNotLoaded);
  EXPECT_CONTAINS(fresh.problems[0].message, "copy korvalin\\default\\*.xml into korvalin\\ (");
}

TEST(CheckNames, TheDefaultFolderIsTheProgramsWhenItIsAGameFolder) {
  Folder game, other;
  game.Write("img/X.afs", "x");
  EXPECT_EQ(check::DefaultGameFolder(game.Path(), other.Path()), game.Path());
  EXPECT_EQ(check::DefaultGameFolder(other.Path(), game.Path()), game.Path());
  EXPECT_EQ(check::DefaultGameFolder("", other.Path()), other.Path());
}

TEST(CheckNames, ControlCharactersAreEscapedForPeople) {
  EXPECT_EQ(check::Printable(std::string("a\x01z\x1b[31m\x7f", 9)), "a\\x01z\\x1B[31m\\x7F");
  EXPECT_EQ(check::Printable("caf\xe9 ok"), "caf\xe9 ok");
}

#ifndef _WIN32
TEST(CheckNames, OnLinuxDriveLettersFollowWinesDrives) {
  Folder game, prefix, drive;
  fs::create_directories(prefix.Path() + "/dosdevices");
  fs::create_symlink(drive.Path(), prefix.Path() + "/dosdevices/d:");
  drive.Write("mods/X.afs/a_1.bin", "d");
  setenv("WINEPREFIX", prefix.Path().c_str(), 1);
  game.Write("korvalin/korvalin.xml",
             "<KORVALIN><Configuration><Modules><Module name=\"AFSPatch\" enable=\"1\">"
             "<PatchFolder>D:\\mods</PatchFolder><PatchFolder>Z:" + game.Path() + "\\zmods</PatchFolder>"
             "</Module></Modules></Configuration></KORVALIN>");
  game.Write("img/X.afs", testsupport::AfsNumberedImage(4));
  game.Write("zmods/X.afs/b_2.bin", "z");
  const check::Report report = CheckGame(game);
  unsetenv("WINEPREFIX");
  EXPECT_EQ(report.ExitCode(), 0) << All(report.problems);
  ASSERT_EQ(report.archives.size(), 1u);
  ASSERT_EQ(report.archives[0].files.size(), 2u);
  EXPECT_EQ(report.archives[0].files[0].entry, 1);
  EXPECT_EQ(report.archives[0].files[1].entry, 2);
  EXPECT_EQ(check::GameSeenPath("/home/a/game"), "Z:\\home\\a\\game");
}

TEST(CheckNames, OnLinuxPathLengthsAreTheGamesAndHugeTablesAreRefusedAsTheGameWould) {
  unsetenv("WINEPREFIX");
  Folder game;
  // 257 characters here are 259 in the game's Z:\ form: still taken; one more is not.
  const std::size_t base = game.Path().size() + std::string("/korvalin/").size();
  ASSERT_LT(base, 200u);
  for (const std::size_t length : {257 - base, 258 - base}) {
    const check::Joined joined = check::JoinConfigured(game.Native("korvalin"), std::string(length, 'p'));
    EXPECT_EQ(joined.status, length + base <= 257 ? check::Joined::Status::Ok : check::Joined::Status::TooLong) << length;
  }
  // A game folder so deep that the game's paths to its files pass the limit.
  const std::string deep = "d/" + std::string(250 - game.Path().size(), 'd');
  game.Write(deep + "/korvalin/korvalin.xml", kAfsConfig);
  game.Write(deep + "/img/X.afs", testsupport::AfsNumberedImage(2));
  check::Report report;
  std::string error;
  ASSERT_TRUE(check::RunCheck(game.Native(deep), &report, &error)) << error;
  ASSERT_FALSE(report.problems.empty());
  EXPECT_EQ(report.problems[0].code, check::FindingCode::ConfigNotLoaded);
  EXPECT_CONTAINS(report.problems[0].message, "move the game to a shorter folder");

  game.Write("korvalin/korvalin.xml", kAfsConfig);
  game.Write("img/Huge.afs", testsupport::AfsHeaderOnly(8000000u, 1));
  fs::resize_file(fs::path(game.Native("img/Huge.afs")), 8u + 8u * 8000000u + 16u);
  report = CheckGame(game);
  ASSERT_EQ(report.archives.size(), 1u);
  EXPECT_TRUE(report.archives[0].tooLargeFor32Bit);
  EXPECT_EQ(report.archives[0].table, AfsTableResult::NoMemory);
  EXPECT_CONTAINS(All(report.problems), "more than a 32-bit game can hold");
  EXPECT_CONTAINS(All(report.problems), "its patch files are not used");
}
#endif

TEST(AfsTool, ALongExtractionShowsProgress) {
  Folder out;
  out.Write("Many.afs", testsupport::AfsNumberedImage(60));
  afstool::Archive archive;
  ASSERT_EQ(afstool::ReadArchive(out.Native("Many.afs"), &archive), afstool::ReadResult::Ok);
  afstool::ExtractOptions options;
  testsupport::TempText lines, progress;
  EXPECT_EQ(afstool::Extract(archive, options, out.Native("files"), lines.File(), lines.File(),
                             progress.File()),
            0);
  const std::string text = progress.Text();
  EXPECT_CONTAINS(text, "korvalin-afs: 60 of 60 entries, 1.9 of 1.9 KiB\n");
  EXPECT_EQ(afstool::SizeText(512), "512 bytes");
  EXPECT_EQ(afstool::SizeText(3500), "3.4 KiB");
  EXPECT_EQ(afstool::SizeText(uint64_t{12} << 20), "12.0 MiB");
  EXPECT_EQ(ReadAll(out.Native("files/Many_59.bin")), archive.entries.empty() ? "" : [&] {
    std::string e = "entry 59";
    e.resize(32, '.');
    return e;
  }());
}

#ifndef _WIN32
namespace {

using testsupport::ProgramRun;

// `streams` says where standard error goes: by default with standard output.
ProgramRun RunAfs(const std::string& arguments, const std::string& folder, const std::string& streams = "2>&1") {
  return testsupport::RunProgram(KORVALIN_AFS_EXE, arguments, folder, streams);
}

}  // namespace

TEST(AfsToolProgram, CommandLineExitStatusAndJson) {
  Folder game;
  game.Write("korvalin/korvalin.xml", kAfsConfig);
  game.Write("img/RealAfs.afs", ReadAll(Fixture("RealAfs.afs")));
  ProgramRun run = RunAfs("list img/RealAfs.afs", game.Path());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_CONTAINS(run.output, "Documentation.png                 Documentation_1.bin");
  run = RunAfs("list img/RealAfs.afs --json", game.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.find("{\"format\":\"korvalin-afs 1\""), 0u) << run.output;
  run = RunAfs("list img/missing.afs --json", game.Path());
  EXPECT_EQ(run.status, 2);
  EXPECT_CONTAINS(run.output, "\"error\":");

  run = RunAfs("extract img/RealAfs.afs 2 --to .", game.Path());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_CONTAINS(run.output, "game folder: writing into its first patch folder");
  EXPECT_EQ(ReadAll(game.Native("korvalin/patch/RealAfs.afs/ChaoDeletThis_2.bin")).size(), 514993u);
  EXPECT_CONTAINS(run.output, "entry 2 is served from ");
  EXPECT_EQ(RunAfs("extract img/RealAfs.afs 2 --to .", game.Path()).status, 1);
  // Lines about entries not written go to standard error.
  run = RunAfs("extract img/RealAfs.afs 2 7 --to .", game.Path(), "2>/dev/null");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output.find("entry 7"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("exists; kept"), std::string::npos) << run.output;
  run = RunAfs("extract img/RealAfs.afs 2 7 --to .", game.Path(), "2>&1 >/dev/null");
  EXPECT_CONTAINS(run.output, "entry 7: the archive has 3 entries");
  EXPECT_CONTAINS(run.output, "exists; kept");
  EXPECT_EQ(RunAfs("extract img/RealAfs.afs 2 --to . --force", game.Path()).status, 0);

  run = RunAfs("extract img/RealAfs.afs two", game.Path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "korvalin-afs: not an entry number: two (korvalin-afs --help tells more)\n");
  EXPECT_EQ(RunAfs("", game.Path()).status, 2);
  EXPECT_EQ(RunAfs("unpack x", game.Path()).status, 2);
  run = RunAfs("--version", game.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, std::string("korvalin-afs ") + KORVALIN_VERSION + "\n");
  run = RunAfs("--help", game.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_CONTAINS(run.output, "Exit status");
  EXPECT_CONTAINS(run.output, "an entry the archive\ndoes not have");
}
#endif
