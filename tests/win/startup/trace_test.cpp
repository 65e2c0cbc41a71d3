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
  Trace("nothing %s\n", "here");
  SUCCEED();
}
