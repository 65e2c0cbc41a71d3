#pragma once
// The crash report on the game's side: when the game stops on an exception
// that no handler of its own took, korvalin appends what it knows to
// korvalin\crash.txt (crash/crash_report.h) and writes one line to the log,
// then hands the exception to the game's own unhandled-exception filter, as
// the game had it.
//
// The library's filter is the process's top-level one. The game's filter is
// kept behind it whether the game set it before the library came in (the
// filter that SetUnhandledExceptionFilter hands back) or sets it afterwards:
// the game's import of SetUnhandledExceptionFilter is replaced, so that the
// game's later calls change only which filter of the game runs after the
// report. The report is written before the game's filter runs, since crash
// handlers often end the process themselves. An exception that the game's
// own handlers (frame handlers, vectored handlers) take never reaches the
// top-level filter, and nothing is written for it.
//
// While the report is made, nothing is allocated and no lock is taken that
// the crashing thread may hold (the heap's, the C library's streams', the
// loader's): the paths, the module ranges and the output handles are all
// found at installation; the text is made in fixed buffers and written with
// the system's native file calls, to which the report's path is handed ready.

// Installs the filter (once per process) and keeps `reportPath` (the full
// path of crash.txt, in the ANSI code page) as the report's file. Call on the
// attach sequence, after the log is open. Answers whether the game's later
// calls of SetUnhandledExceptionFilter are kept behind the report (false when
// the game does not import it from Kernel32.dll: then a filter it sets later
// takes the library's place).
bool InstallCrashReport(const char* reportPath);

// The log is closed (the detach step): a later report writes no log line.
void ForgetCrashLogOutput();
