#pragma once
// A temporary file that a function under test writes text into, read back
// whole: for the checker's and the archive tool's output streams.
#include <cstdio>
#include <string>

namespace testsupport {

class TempText {
 public:
  TempText() : file_(std::tmpfile()) {}
  ~TempText() {
    if (file_ != nullptr) std::fclose(file_);
  }
  TempText(const TempText&) = delete;
  TempText& operator=(const TempText&) = delete;

  // The stream to hand to the code under test; null when no temporary file
  // could be made.
  std::FILE* File() const { return file_; }

  // Everything written so far, from the start.
  std::string Text() const {
    std::string text;
    if (file_ == nullptr) return "(no temporary file)";
    std::fflush(file_);
    std::rewind(file_);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

}  // namespace testsupport
