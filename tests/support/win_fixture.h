#pragma once
// Helpers for the Windows tests: temporary game folders, files, and running
// the programs built beside the test (the loader and the synthetic host) as
// child processes with their output captured.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

inline std::string BinFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
  std::string s(path);
  return s.substr(0, s.find_last_of('\\'));
}

inline bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline bool ReadFileBytes(const std::string& path, std::string* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes->append(buf, n);
  std::fclose(f);
  return true;
}

inline bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      std::string full = folder + "\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(h, &data));
    FindClose(h);
  }
  RemoveDirectoryA(folder.c_str());
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag) {
    char base[MAX_PATH] = {};
    GetTempPathA(sizeof(base), base);
    static int counter = 0;
    path_ = std::string(base) + "korvalin-test-" + tag + "-" +
            std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    RemoveTree(path_);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder() { RemoveTree(path_); }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// A game folder: the given programs and korvalin.dll copied from the build
// folder, and an empty korvalin folder beside them.
class GameFolder : public TempFolder {
 public:
  explicit GameFolder(const std::string& tag, const std::vector<std::string>& programs)
      : TempFolder(tag) {
    std::string bin = BinFolder();
    std::vector<std::string> files = programs;
    files.push_back("korvalin.dll");
    for (const std::string& f : files) {
      CopyFileA((bin + "\\" + f).c_str(), (*this / f).c_str(), FALSE);
    }
    CreateDirectoryA(ProductFolder().c_str(), nullptr);
  }
  std::string ProductFolder() const { return *this / "korvalin"; }
  bool WriteConfig(const std::string& xml) const {
    return WriteFileBytes(ProductFolder() + "\\korvalin.xml", xml);
  }
};

struct RunResult {
  DWORD exitCode = 0xFFFFFFFF;
  std::string output;  // standard output and standard error together
};

// Runs a program with the given command line and working folder, and
// collects what it writes to its standard output and error.
inline RunResult RunProgram(const std::string& commandLine, const std::string& workFolder,
                            const std::string& input = std::string(), DWORD creationFlags = 0) {
  RunResult result;
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr, inWrite = nullptr;
  CreatePipe(&outRead, &outWrite, &sa, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  CreatePipe(&inRead, &inWrite, &sa, 0);
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = outWrite;
  si.hStdError = outWrite;
  si.hStdInput = inRead;
  PROCESS_INFORMATION pi = {};
  std::vector<char> cmd(commandLine.begin(), commandLine.end());
  cmd.push_back('\0');
  BOOL started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, creationFlags, nullptr,
                                workFolder.empty() ? nullptr : workFolder.c_str(), &si, &pi);
  CloseHandle(outWrite);
  CloseHandle(inRead);
  if (!started) {
    CloseHandle(outRead);
    CloseHandle(inWrite);
    result.output = "CreateProcess failed: " + std::to_string(GetLastError());
    return result;
  }
  if (!input.empty()) {
    DWORD written = 0;
    WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  }
  CloseHandle(inWrite);
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(outRead, buf, sizeof(buf), &n, nullptr) && n > 0) result.output.append(buf, n);
  CloseHandle(outRead);
  WaitForSingleObject(pi.hProcess, 60000);
  GetExitCodeProcess(pi.hProcess, &result.exitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}

}  // namespace testsupport
