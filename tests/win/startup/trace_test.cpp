#include "startup/trace.h"

#include <gtest/gtest.h>

#include "support/win_fixture.h"

using testsupport::ReadFileBytes;
using testsupport::TempFolder;

namespace {

struct TraceState {
  TraceState() : console(TraceToConsole), log(TraceToLog), file(LogFile) {}
  ~TraceState() {
    TraceToConsole = console;
    TraceToLog = log;
    LogFile = file;
  }
  int console, log;
  FILE* file;
};

}  // namespace

TEST(Trace, LogFileHoldsTheLinesWithCarriageReturns) {
  TraceState keep;
  TempFolder dir("trace");
  std::string path = dir / "log.txt";
  LogFile = std::fopen(path.c_str(), "w");
  ASSERT_NE(LogFile, nullptr);
  TraceToConsole = 0;
  TraceToLog = 1;
  Trace("LoadAfs %d, %s\n", 3, "X.afs");
  // Flushed after every line: the file holds it before it is closed.
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(path, &bytes));
  EXPECT_EQ(bytes, "LoadAfs 3, X.afs\r\n");
  Trace("AfsTrace: Load %s:%d\n", "X.afs", 5);
  std::fclose(LogFile);
  LogFile = nullptr;
  ASSERT_TRUE(ReadFileBytes(path, &bytes));
  EXPECT_EQ(bytes, "LoadAfs 3, X.afs\r\nAfsTrace: Load X.afs:5\r\n");
}

TEST(Trace, NothingIsWrittenWithBothOutputsOff) {
  TraceState keep;
  TempFolder dir("trace-off");
  std::string path = dir / "log.txt";
  LogFile = std::fopen(path.c_str(), "w");
  ASSERT_NE(LogFile, nullptr);
  TraceToConsole = 0;
  TraceToLog = 0;
  testing::internal::CaptureStdout();
  Trace("line %d\n", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::fclose(LogFile);
  LogFile = nullptr;
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(path, &bytes));
  EXPECT_EQ(bytes, "");
}

TEST(Trace, ConsoleOnlyGoesToStandardOutput) {
  TraceState keep;
  TraceToConsole = 1;
  TraceToLog = 0;
  LogFile = nullptr;
  testing::internal::CaptureStdout();
  Trace("Init folder %s\n", "C:\\x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Init folder C:\\x\n");
}

TEST(Trace, LogOnWithoutAStreamWritesNothingAndDoesNotCrash) {
  TraceState keep;
  TraceToConsole = 0;
  TraceToLog = 1;
  LogFile = nullptr;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Trace("nothing %s\n", "here");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(LogFile, nullptr);
  // The console still receives its lines.
  TraceToConsole = 1;
  testing::internal::CaptureStdout();
  Trace("console %d\n", 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "console 2\n");
  EXPECT_EQ(LogFile, nullptr);
}

TEST(Trace, ConsoleAndLogReceiveTheSameLines) {
  TraceState keep;
  TempFolder dir("trace-both");
  std::string path = dir / "log.txt";
  LogFile = std::fopen(path.c_str(), "w");
  ASSERT_NE(LogFile, nullptr);
  TraceToConsole = 1;
  TraceToLog = 1;
  testing::internal::CaptureStdout();
  Trace("LoadAfs %d, %s\n", 0, "0_TEXT.afs");
  Trace("AfsTrace: Load %s\n", "C:\\patch\\ab_12.bin");
  std::string console = testing::internal::GetCapturedStdout();
  std::fclose(LogFile);
  LogFile = nullptr;
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(path, &bytes));
  EXPECT_EQ(console, "LoadAfs 0, 0_TEXT.afs\nAfsTrace: Load C:\\patch\\ab_12.bin\n");
  EXPECT_EQ(bytes, "LoadAfs 0, 0_TEXT.afs\r\nAfsTrace: Load C:\\patch\\ab_12.bin\r\n");
}
