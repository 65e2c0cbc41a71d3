#pragma once
#include <cstdio>

// The diagnostic outputs, chosen once by the attach sequence.
extern int TraceToConsole;   // lines go to stdout (reopened on the console)
extern int TraceToLog;       // lines go to LogFile
extern std::FILE* LogFile;   // log.txt in the product folder, or null

// Whether a line written now would go anywhere: a caller that formats a line
// ahead of writing it can skip the formatting when it would not.
bool TraceIsOn();

// Writes one printf-style line to each output that is on: the console first,
// then the log file, which is flushed after every line.
void Trace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
