#pragma once
// Runs a built program through the shell, for the native tests of the
// command-line tools. POSIX only (popen and the shell's exit status): on
// Windows the header declares nothing.
#ifndef _WIN32
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testsupport {

struct ProgramRun {
  int status = -1;     // the exit status; -1 when it did not exit normally or did not start
  std::string output;  // what the program wrote to the streams taken
};

// `text` as one shell word, whatever it holds (blanks, quotes).
inline std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Runs `program` (a path, of any characters) with `arguments` (shell words,
// quoted by the caller) in `folder`, or in the current folder when `folder`
// is empty. `streams` says where standard error goes: by default with
// standard output.
inline ProgramRun RunProgram(const std::string& program, const std::string& arguments,
                             const std::string& folder, const std::string& streams = "2>&1") {
  ProgramRun run;
  std::string command = ShellWord(program) + " " + arguments + " " + streams;
  if (!folder.empty()) command = "cd " + ShellWord(folder) + " && " + command;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace testsupport
#endif
