#include "common/trace.h"

#include <cstdarg>

int TraceToConsole = 0;
int TraceToLog = 0;
std::FILE* LogFile = nullptr;

bool TraceIsOn() { return TraceToConsole != 0 || (TraceToLog != 0 && LogFile != nullptr); }

void Trace(const char* format, ...) {
  if (TraceToConsole) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
  }
  if (TraceToLog && LogFile != nullptr) {
    va_list args;
    va_start(args, format);
    std::vfprintf(LogFile, format, args);
    va_end(args);
    std::fflush(LogFile);
  }
}
