// The launcher's portable half: its settings file, the game's command line,
// and the header check that tells a 32-bit Windows program from the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launch/launch_plan.h"

namespace {

TEST(LaunchSettings, ReadsGameAndArgs) {
  struct Case {
    const char* text;
    const char* game;
    const char* args;
  } cases[] = {
      {"", "", ""},
      {"game=game.exe\n", "game.exe", ""},
      {"game=game.exe\nargs=-windowed -nosound\n", "game.exe", "-windowed -nosound"},
      {"  GAME  =  C:\\Games\\Football\\game.exe  \r\n", "C:\\Games\\Football\\game.exe", ""},
      {"Game=\"my game\\game.exe\"", "my game\\game.exe", ""},
      {"game=\"unbalanced", "\"unbalanced", ""},
      {"; a comment\n# another\n\n\targs = \"a b\" c\n", "", "\"a b\" c"},
      {"\xEF\xBB\xBFgame=a.exe\n", "a.exe", ""},
      {"game=a=b.exe\n", "a=b.exe", ""},
      {"game=\nargs=\n", "", ""},
  };
  for (const Case& c : cases) {
    LaunchSettings settings;
    std::string error;
    EXPECT_TRUE(ParseLaunchSettings(c.text, &settings, &error)) << c.text << ": " << error;
    EXPECT_EQ(settings.game, c.game) << c.text;
    EXPECT_EQ(settings.args, c.args) << c.text;
  }
}

TEST(LaunchSettings, RefusesWhatItCannotRead) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"game.exe\n", "line 1: expected key=value, found 'game.exe'"},
      {"game=a.exe\n\nexe=b.exe\n", "line 3: unknown key 'exe' (known: game, args)"},
      {"game=a.exe\nGame=b.exe\n", "line 2: 'game' is given twice"},
      {"args=1\r\nargs=2\r\n", "line 2: 'args' is given twice"},
      {"[launch]\ngame=a.exe\n", "line 1: expected key=value, found '[launch]'"},
      {"=a.exe\n", "line 1: unknown key '' (known: game, args)"},
  };
  for (const Case& c : cases) {
    LaunchSettings settings;
    std::string error;
    EXPECT_FALSE(ParseLaunchSettings(c.text, &settings, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(LaunchCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* argument;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"-x=1", "-x=1"},
      {"C:\\dir\\file", "C:\\dir\\file"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"ends\\", "ends\\"},                       // no quoting: backslash stays as is
      {"a dir\\", "\"a dir\\\\\""},               // before the closing quote: doubled
      {"a dir\\\\", "\"a dir\\\\\\\\\""},
      {"x \\\"y", "\"x \\\\\\\"y\""},             // backslash before a quote: doubled, quote escaped
      {"back\\slash here", "\"back\\slash here\""},  // not before a quote: left alone
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.argument), c.quoted) << c.argument;
}

TEST(LaunchCommandLine, ProgramArgumentsAndExtra) {
  EXPECT_EQ(BuildCommandLine("C:\\My Games\\game.exe", {}, ""), "\"C:\\My Games\\game.exe\"");
  EXPECT_EQ(BuildCommandLine("C:\\g.exe", {"-a", "b c", ""}, ""), "\"C:\\g.exe\" -a \"b c\" \"\"");
  EXPECT_EQ(BuildCommandLine("C:\\g.exe", {"-a"}, "\"x y\" -z"), "\"C:\\g.exe\" -a \"x y\" -z");
}

// A header with the given machine, optional-header magic and characteristics.
std::vector<uint8_t> Header(uint16_t machine, uint16_t magic, uint16_t characteristics,
                            uint32_t peAt = 0x80, uint16_t subsystem = 2) {
  std::vector<uint8_t> bytes(512, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  std::memcpy(&bytes[0x3C], &peAt, 4);
  if (peAt <= bytes.size() && bytes.size() - peAt >= 24 + 70) {
    std::memcpy(&bytes[peAt], "PE\0\0", 4);
    std::memcpy(&bytes[peAt + 4], &machine, 2);
    uint16_t optionalSize = magic == 0x20B ? 0xF0 : 0xE0;
    std::memcpy(&bytes[peAt + 4 + 16], &optionalSize, 2);
    std::memcpy(&bytes[peAt + 4 + 18], &characteristics, 2);
    std::memcpy(&bytes[peAt + 24], &magic, 2);
    std::memcpy(&bytes[peAt + 24 + 68], &subsystem, 2);
  }
  return bytes;
}

TEST(LaunchProgramHeader, TellsA32BitProgramFromTheRest) {
  ProgramHeader game = ReadProgramHeader(Header(0x14C, 0x10B, 0x0102).data(), 512);
  EXPECT_EQ(game.kind, ProgramKind::Windows32);
  EXPECT_EQ(game.machine, 0x14C);
  EXPECT_FALSE(game.isDll);
  EXPECT_EQ(game.subsystem, 2);

  ProgramHeader console = ReadProgramHeader(Header(0x14C, 0x10B, 0x0102, 0x80, 3).data(), 512);
  EXPECT_EQ(console.subsystem, 3);

  ProgramHeader dll = ReadProgramHeader(Header(0x14C, 0x10B, 0x2102).data(), 512);
  EXPECT_EQ(dll.kind, ProgramKind::Windows32);
  EXPECT_TRUE(dll.isDll);

  ProgramHeader wide = ReadProgramHeader(Header(0x8664, 0x20B, 0x0022).data(), 512);
  EXPECT_EQ(wide.kind, ProgramKind::WindowsOther);
  EXPECT_EQ(wide.machine, 0x8664);

  // i386 with a 64-bit optional header is no program the system runs.
  EXPECT_EQ(ReadProgramHeader(Header(0x14C, 0x20B, 0x0102).data(), 512).kind,
            ProgramKind::WindowsOther);
  EXPECT_EQ(ReadProgramHeader(Header(0xAA64, 0x20B, 0x0022).data(), 512).kind,
            ProgramKind::WindowsOther);
}

TEST(LaunchProgramHeader, NeverReadsPastWhatItWasGiven) {
  std::vector<uint8_t> good = Header(0x14C, 0x10B, 0x0102);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t size;
  } cases[] = {
      {"empty", good, 0},
      {"shorter than the DOS header", good, 0x3F},
      {"cut inside the PE header", good, 0x80 + 20},
      {"cut before the optional header's magic", good, 0x80 + 25},
      {"no MZ", std::vector<uint8_t>(512, 'x'), 512},
      {"PE offset past the end", Header(0x14C, 0x10B, 0x0102, 600), 512},
      {"PE offset near 4 GiB", Header(0x14C, 0x10B, 0x0102, 0xFFFFFFF0u), 512},
      {"no PE signature", [] {
         std::vector<uint8_t> b = Header(0x14C, 0x10B, 0x0102);
         b[0x80] = 'N';
         return b;
       }(), 512},
  };
  for (const Case& c : cases) {
    // A copy of exactly `size` bytes, so that the sanitizers see any read past it.
    std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.begin() + c.size);
    ProgramHeader header = ReadProgramHeader(exact.data(), exact.size());
    EXPECT_EQ(header.kind, ProgramKind::NotWindows) << c.name;
  }
  // Cut after the magic but before the subsystem: still a program, subsystem unknown.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 0x80 + 24 + 10);
  ProgramHeader header = ReadProgramHeader(cut.data(), cut.size());
  EXPECT_EQ(header.kind, ProgramKind::Windows32);
  EXPECT_EQ(header.subsystem, 0);
}

}  // namespace
