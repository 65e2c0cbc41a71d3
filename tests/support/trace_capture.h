#pragma once
// Collects what Trace writes while an object of this class lives: the log
// output is switched on into a scratch file of the current folder, the
// console output off; both are set back afterwards. Portable.
//
// The scratch file's name holds the process id: test programs run at the
// same time in the same folder, and each must have files of its own.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "startup/trace.h"

namespace testsupport {

inline int TraceCaptureProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

class TraceCapture {
 public:
  TraceCapture() : console_(TraceToConsole), log_(TraceToLog), file_(LogFile) {
    static int counter = 0;
    path_ = "korvalin-trace-capture-" + std::to_string(TraceCaptureProcessId()) + "-" +
            std::to_string(++counter) + ".txt";
    LogFile = std::fopen(path_.c_str(), "w+b");
    TraceToConsole = 0;
    TraceToLog = LogFile != nullptr ? 1 : 0;
  }
  ~TraceCapture() {
    if (LogFile != nullptr) std::fclose(LogFile);
    std::remove(path_.c_str());
    TraceToConsole = console_;
    TraceToLog = log_;
    LogFile = file_;
  }
  bool Ok() const { return LogFile != nullptr; }
  // Everything traced so far.
  std::string Text() const {
    std::string text;
    if (LogFile == nullptr) return text;
    std::fflush(LogFile);
    std::rewind(LogFile);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), LogFile)) > 0) text.append(buf, n);
    std::fseek(LogFile, 0, SEEK_END);
    return text;
  }

 private:
  int console_;
  int log_;
  std::FILE* file_;
  std::string path_;
};

}  // namespace testsupport
