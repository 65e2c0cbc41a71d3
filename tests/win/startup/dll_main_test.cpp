#include <gtest/gtest.h>
#include <windows.h>

#include "common/trace.h"
#include "support/contains.h"
#include "support/win_fixture.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

using testsupport::GameFolder;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TempFolder;

TEST(DllMain, ThreadNotificationsReturnTrueAndDoNothing) {
  FILE* before = LogFile;
  EXPECT_EQ(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr), TRUE);
  EXPECT_EQ(DllMain(nullptr, DLL_THREAD_DETACH, nullptr), TRUE);
  EXPECT_EQ(LogFile, before);
}

TEST(DllMain, DetachClosesTheLog) {
  TempFolder dir("detach");
  std::string path = dir / "log.txt";
  LogFile = std::fopen(path.c_str(), "w");
  ASSERT_NE(LogFile, nullptr);
  TraceToLog = 1;
  Trace("before %d\n", 1);
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(LogFile, nullptr);
  // Closed: the file can be deleted, and later lines do not reach it.
  Trace("after %d\n", 2);
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(path, &bytes));
  EXPECT_EQ(bytes, "before 1\r\n");
  EXPECT_NE(DeleteFileA(path.c_str()), 0);
}

TEST(DllMain, DetachWithoutALogDoesNothing) {
  LogFile = nullptr;
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(LogFile, nullptr);
}

TEST(DllMain, LoadsInAProcessWithoutConfiguration) {
  GameFolder game("load", {"loader.exe"});
  auto run = RunProgram("\"" + (game / "loader.exe") + "\"", game.Path());
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_CONTAINS(run.output, "korvalin.dll loaded");
  EXPECT_CONTAINS(run.output, "loader: FreeLibrary called");
  // No configuration: no log file is made.
  EXPECT_FALSE(testsupport::FileExists(game.ProductFolder() + "\\log.txt"));
}
