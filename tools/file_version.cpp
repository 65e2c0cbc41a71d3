// file-version.exe FILE...: what Windows shows as the version of each file,
// one line a file, for the release package's test:
//
//   <file>: fixed a.b.c.d/a.b.c.d; FileVersion=...; ProductVersion=...;
//       ProductName=...; FileDescription=...
//
// The fixed part is the file and product version of VS_FIXEDFILEINFO; the
// texts come from the first language of the file's string table. A file
// without a version resource prints "<file>: no version resource", and the
// program then ends with 1.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Dotted(DWORD high, DWORD low) {
  char text[64];
  std::snprintf(text, sizeof(text), "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(high)),
                static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                static_cast<unsigned long>(LOWORD(low)));
  return text;
}

bool Describe(const char* file, std::string* line) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(file, &ignored);
  if (size == 0) return false;
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(file, 0, size, data.data())) return false;

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof(*fixed)) {
    return false;
  }
  *line = std::string(file) + ": fixed " + Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + "/" +
          Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS);

  struct Translation {
    WORD language;
    WORD codePage;
  }* translation = nullptr;
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                      &length) ||
      length < sizeof(*translation)) {
    return true;
  }
  for (const char* key : {"FileVersion", "ProductVersion", "ProductName", "FileDescription"}) {
    char path[128];
    std::snprintf(path, sizeof(path), "\\StringFileInfo\\%04x%04x\\%s", translation->language,
                  translation->codePage, key);
    char* value = nullptr;
    std::string text;
    if (VerQueryValueA(data.data(), path, reinterpret_cast<void**>(&value), &length) && value != nullptr) {
      text = value;
    }
    *line += std::string("; ") + key + "=" + text;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::string line;
    if (Describe(argv[i], &line)) {
      std::printf("%s\n", line.c_str());
    } else {
      std::printf("%s: no version resource\n", argv[i]);
      status = 1;
    }
  }
  return status;
}
