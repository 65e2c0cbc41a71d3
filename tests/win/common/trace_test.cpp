#include "common/trace.h"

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

struct TraceCase {
  const char* name;
  int console;         // TraceToConsole
  int log;             // TraceToLog
  bool stream;         // LogFile is open
  const char* shown;   // what the console receives
  const char* logged;  // what log.txt holds
};

// The two lines of every case, as the console and as the log file hold them.
constexpr const char kShown[] = "LoadAfs 0, 0_TEXT.afs\nAfsTrace: Load 0_TEXT.afs:5\n";
constexpr const char kLogged[] = "LoadAfs 0, 0_TEXT.afs\r\nAfsTrace: Load 0_TEXT.afs:5\r\n";

}  // namespace

TEST(Trace, EachOutputThatIsOnReceivesTheSameLines) {
  // Every switch setting, with and without an open log stream.
  const TraceCase cases[] = {
      {"both off", 0, 0, true, "", ""},
      {"both off, no stream", 0, 0, false, "", ""},
      {"console only", 1, 0, true, kShown, ""},
      {"console only, no stream", 1, 0, false, kShown, ""},
      {"log only", 0, 1, true, "", kLogged},
      {"log on, no stream", 0, 1, false, "", ""},
      {"both on", 1, 1, true, kShown, kLogged},
      {"both on, no stream", 1, 1, false, kShown, ""},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TraceState keep;
    TempFolder dir("trace");
    const std::string path = dir / "log.txt";
    LogFile = c.stream ? std::fopen(path.c_str(), "w") : nullptr;
    if (c.stream) {
      ASSERT_NE(LogFile, nullptr);
    }
    TraceToConsole = c.console;
    TraceToLog = c.log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Trace("LoadAfs %d, %s\n", 0, "0_TEXT.afs");
    // The log is flushed after every line: the file holds the first line
    // while the stream is still open.
    std::string early;
    if (c.stream) {
      ASSERT_TRUE(ReadFileBytes(path, &early));
    }
    Trace("AfsTrace: Load %s:%d\n", "0_TEXT.afs", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
    std::string bytes;
    if (c.stream) {
      const std::string logged = c.logged;
      const size_t firstLineEnd = logged.find('\n');
      EXPECT_EQ(early, firstLineEnd == std::string::npos ? "" : logged.substr(0, firstLineEnd + 1));
      std::fclose(LogFile);
      LogFile = nullptr;
      ASSERT_TRUE(ReadFileBytes(path, &bytes));
      EXPECT_EQ(bytes, logged);
    } else {
      EXPECT_EQ(LogFile, nullptr) << "no stream is opened on the way";
      EXPECT_FALSE(ReadFileBytes(path, &bytes)) << "no log.txt is made";
    }
  }
}
