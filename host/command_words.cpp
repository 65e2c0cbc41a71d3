// The pieces synthhost's commands share: output lines, values and words.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/little_endian.h"
#include "host/synth_commands.h"
#include "host/synth_layout.h"

namespace synth {

HANDLE Output() {
  static const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output;
}

void Print(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof(line) - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof(line)) - 2) n = sizeof(line) - 2;
  line[n++] = '\n';
  DWORD written = 0;
  WriteFile(Output(), line, n, &written, nullptr);
}

void PrintLong(const std::string& text) {
  std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(Output(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void Fail(const std::string& message) {
  PrintLong("error " + message);
  ExitProcess(1);
}

namespace {

struct Parser {
  const char* p;
  const std::string& whole;

  [[noreturn]] void Bad() { Fail("bad value '" + whole + "'"); }

  uint32_t Term() {
    if (*p == '[') {
      ++p;
      uint32_t address = Expr();
      if (*p != ']') Bad();
      ++p;
      uint32_t value = 0;
      std::memcpy(&value, reinterpret_cast<void*>(static_cast<uintptr_t>(address)), 4);
      return value;
    }
    bool negative = false;
    if (*p == '-') {
      negative = true;
      ++p;
    }
    char* end = nullptr;
    unsigned long long v;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      v = std::strtoull(p + 2, &end, 16);
      if (end == p + 2) Bad();
    } else {
      v = std::strtoull(p, &end, 10);
      if (end == p) Bad();
    }
    p = end;
    uint32_t value = static_cast<uint32_t>(v);
    return negative ? 0u - value : value;
  }

  uint32_t Expr() {
    uint32_t value = Term();
    while (*p == '+' || *p == '-') {
      bool add = *p == '+';
      ++p;
      uint32_t t = Term();
      value = add ? value + t : value - t;
    }
    return value;
  }
};

}  // namespace

uint32_t Value(const std::string& text) {
  Parser parser{text.c_str(), text};
  uint32_t v = parser.Expr();
  if (*parser.p != '\0') parser.Bad();
  return v;
}

void* Ptr(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

void Store(uint32_t address, uint32_t value) { WriteLe32(static_cast<uint8_t*>(Ptr(address)), value); }

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string RestAfter(const std::string& line, int count) {
  size_t i = 0;
  for (int w = 0; w < count; ++w) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  }
  if (i < line.size()) ++i;  // the one separating space
  return line.substr(i);
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

uintptr_t SiteAddress(const std::string& token) {
  if (!token.empty() && token[0] == '@') return Value(token.substr(1));
  for (int n = 1; n <= kSiteCount; ++n) {
    if (token == SiteByNumber(n).name || token == std::to_string(n)) {
      return SiteByNumber(n).start;
    }
  }
  Fail("unknown site '" + token + "'");
}

RunInput ParseRunInput(const std::vector<std::string>& w, bool pushes) {
  RunInput in = DefaultRunInput();
  struct Reg {
    const char* name;
    uint32_t* field;
  } regs[] = {{"eax", &in.eax}, {"ecx", &in.ecx}, {"edx", &in.edx}, {"ebx", &in.ebx},
              {"ebp", &in.ebp}, {"esi", &in.esi}, {"edi", &in.edi}, {"flags", &in.eflags}};
  for (size_t i = 2; i < w.size(); ++i) {
    size_t eq = w[i].find('=');
    if (eq == std::string::npos) Fail("bad argument '" + w[i] + "'");
    std::string key = w[i].substr(0, eq);
    uint32_t value = Value(w[i].substr(eq + 1));
    if (key == "push" && pushes) {
      if (in.argCount >= 64) Fail("too many push= values (64 at most)");
      in.args[in.argCount++] = value;
      continue;
    }
    bool known = false;
    for (Reg& r : regs) {
      if (key == r.name) {
        *r.field = value;
        known = true;
      }
    }
    if (!known) Fail("unknown register '" + key + "'");
  }
  return in;
}

bool& LibraryAtStart() {
  static bool atStart = false;
  return atStart;
}

}  // namespace synth
