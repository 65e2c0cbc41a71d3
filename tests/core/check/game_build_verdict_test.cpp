// The verdict of the game check, site contents against verdict: a site that
// differs counts as another program's hook only when it starts as one (a jump,
// a call, push-and-return or a breakpoint); any other difference is another
// build of the game, in which nothing is written. The library and the checker
// share CheckGameCode; here it reads a game executable made on disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "patch/game_check.h"
#include "patch/host_code.h"
#include "support/game_exe.h"
#include "tools/check/game_build.h"

namespace {

using Changes = std::vector<std::pair<uint32_t, std::string>>;

// The game executable with `changes`, checked as the library checks the
// running game.
GameCheckResult CheckChanged(const Changes& changes) {
  check::ExecutableFile file;
  check::PeFault fault;
  if (!file.Parse(testsupport::GameExe(changes), &fault)) {
    ADD_FAILURE() << check::PeFaultText(fault);
    return GameCheckResult();
  }
  return CheckGameCode(file, file.ImageBase());
}

const char* Name(GameBuild build) {
  switch (build) {
    case GameBuild::Supported:
      return "Supported";
    case GameBuild::Changed:
      return "Changed";
    case GameBuild::Unknown:
      break;
  }
  return "Unknown";
}

TEST(GameCheckVerdict, OnlyAHookAtTheStartOfADifferingSiteCountsAsAnotherProgramsChange) {
  uint32_t slot = 0;
  testsupport::GameExe({}, &slot);
  const std::string slotBytes = {static_cast<char>(slot), static_cast<char>(slot >> 8),
                                 static_cast<char>(slot >> 16), static_cast<char>(slot >> 24)};
  Changes everySiteNops;
  for (const host::SiteCode& code : host::kSiteCode) {
    if (code.start != host::kLimitStoreSite) everySiteNops.push_back({code.start, "\x90\x90"});
  }
  Changes everySiteBreakpoint;
  for (const host::SiteCode& code : host::kSiteCode) everySiteBreakpoint.push_back({code.start, "\xCC"});

  struct Case {
    const char* what;
    Changes changes;
    GameBuild build;
    uintptr_t otherBuildSite;  // FirstOtherBuildSite, 0: none differs
  } cases[] = {
      {"the game's own bytes", {}, GameBuild::Supported, 0},
      {"site 5's move in its other encoding", {{host::kEventCloseSite + 9, "\x89\xF1"}},
       GameBuild::Supported, 0},
      {"E9: a jump", {{host::kJobDispatchSite, std::string("\xE9\x10\x20\x30\x00", 5)}},
       GameBuild::Changed, host::kJobDispatchSite},
      {"EB: a short jump", {{host::kArchiveOpenSite, "\xEB\x05"}}, GameBuild::Changed,
       host::kArchiveOpenSite},
      {"E8: a call", {{host::kEntryRegisterSite, std::string("\xE8\x00\x00\x00\x00\x90", 6)}},
       GameBuild::Changed, host::kEntryRegisterSite},
      {"FF 25: a jump through an address", {{host::kEventCreateSite, "\xFF\x25" + slotBytes}},
       GameBuild::Changed, host::kEventCreateSite},
      {"68 imm32 C3 at a five-byte site: push and return",
       {{host::kRequestSizeSite, std::string("\x68\x44\x33\x22\x11\xC3", 6)}}, GameBuild::Changed,
       host::kRequestSizeSite},
      {"CC: a breakpoint", {{host::kTableSizeSite, "\xCC"}}, GameBuild::Changed, host::kTableSizeSite},
      {"a jump over the name lookup", {{host::kNameLookupSite, "\xE9\x02\x00\x00\x00"}},
       GameBuild::Changed, host::kNameLookupSite},
      {"68 imm32 without C3", {{host::kJobDispatchSite, "\x68\x44\x33\x22\x11\x90"}},
       GameBuild::Unknown, host::kJobDispatchSite},
      {"FF 15 with another slot: the call of another build",
       {{host::kEventCreateSite + 2, std::string("\x00\x10\x40\x00", 4)}}, GameBuild::Unknown,
       host::kEventCreateSite},
      {"the last byte of site 1", {{host::kJobDispatchSite + 15, "\x01"}}, GameBuild::Unknown,
       host::kJobDispatchSite},
      {"another operand in the name lookup", {{host::kNameLookupSite + 6, "\x02"}},
       GameBuild::Unknown, host::kNameLookupSite},
      {"site 2's call with another target", {{host::kEntryCallSite + 3, "\x7F"}},
       GameBuild::Unknown, host::kEntryCallSite},
      {"one hook and one other difference",
       {{host::kJobDispatchSite, "\xCC"}, {host::kTableSizeSite + 1, "\x85"}}, GameBuild::Unknown,
       host::kTableSizeSite},
      {"only site 9 holds the game's bytes", everySiteNops, GameBuild::Unknown,
       host::kJobDispatchSite},
      {"a breakpoint at every site: none is the game's", everySiteBreakpoint, GameBuild::Unknown,
       host::kJobDispatchSite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GameCheckResult result = CheckChanged(c.changes);
    EXPECT_STREQ(Name(result.Build()), Name(c.build));
    EXPECT_EQ(result.FirstOtherBuildSite(), c.otherBuildSite);
  }
}

TEST(GameCheckVerdict, HookShapesAreReadFromTheFirstBytes) {
  struct Case {
    std::string code;
    bool hook;
  } cases[] = {
      {"\xE9", true},          {"\xEB", true},          {"\xE8", true},
      {"\xCC", true},          {"\xFF\x25", true},      {"\xFF\x15", false},
      {"\xFF", false},         {"\x68\x01\x02\x03\x04\xC3", true},
      {"\x68\x01\x02\x03\x04", false},                  {"\x68\x01\x02\x03\x04\xC2", false},
      {"\x90", false},         {"\x8B\x4E\x34", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.code));
    EXPECT_EQ(LooksLikeHook(reinterpret_cast<const uint8_t*>(c.code.data()), c.code.size()), c.hook);
  }
}

}  // namespace
