#pragma once
// Runs the synthetic host (synthhost.exe, 32-bit builds only) in a game folder
// and parses what it prints. The commands are the table kCommands of
// host/synthhost.cpp (`synthhost.exe help` prints it); the synthetic
// addresses are in host/synth_layout.h.
//
//   testsupport::SynthHost host("names");
//   host.Game().WriteConfig("<KORVALIN>...</KORVALIN>");
//   auto out = host.Run({"load", "run namelookup eax=12", "text " + CapturedWord(synth::kCapEcx)});
//   ASSERT_TRUE(out.Ok()) << out.Output();
//   EXPECT_EQ(out.Runs()[0].ecx, ...);
//   EXPECT_EQ(out.Texts()[0], "TS_BG_12_Germany");
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "host/synth_layout.h"
#include "support/synth_text.h"
#include "support/win_fixture.h"

namespace testsupport {

// The arithmetic flags of EFLAGS: CF PF AF ZF SF OF.
constexpr uint32_t kArithmeticFlags = 0x8D5;

// The registers captured by one `run`, and the stack windows around ESP at
// entry (128 bytes each, from espin - 0x40).
struct SynthRegs {
  uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0, edi = 0;
  uint32_t eflags = 0, espin = 0;
  std::string stackBefore, stackAfter;  // raw bytes
  // The 32-bit word at address espin + offset, before the entry and at the
  // capture point (offset from -0x40 to 0x3C).
  uint32_t StackBefore(int offset) const { return Word(stackBefore, offset); }
  uint32_t StackAfter(int offset) const { return Word(stackAfter, offset); }

 private:
  static uint32_t Word(const std::string& window, int offset) {
    size_t at = static_cast<size_t>(offset + static_cast<int>(synth::kStackWindowBelow));
    if (at + 4 > window.size()) return 0;
    return ReadLe32(reinterpret_cast<const uint8_t*>(window.data()) + at);
  }
};

// The value of `key=` in a line ("" when absent); a value runs to the next
// space, except for the last key of `text`/`echo` lines (see SynthTextValue).
inline std::string SynthField(const std::string& line, const std::string& key) {
  std::string probe = " " + key + "=";
  size_t at = (" " + line).find(probe);
  if (at == std::string::npos) return std::string();
  at += probe.size() - 1;
  size_t end = line.find(' ', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

inline uint32_t SynthHexField(const std::string& line, const std::string& key) {
  return static_cast<uint32_t>(std::strtoul(SynthField(line, key).c_str(), nullptr, 16));
}

inline std::string SynthHexBytes(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return bytes;
}

class SynthOutput {
 public:
  SynthOutput() = default;
  explicit SynthOutput(RunResult run) : run_(std::move(run)) {
    size_t start = 0;
    const std::string& out = run_.output;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
      start = end + 1;
    }
  }

  // The program ran every command and ended normally.
  bool Ok() const {
    return run_.exitCode == 0 && !lines_.empty() && lines_.back() == "end";
  }
  DWORD ExitCode() const { return run_.exitCode; }
  const std::string& Output() const { return run_.output; }
  const std::vector<std::string>& Lines() const { return lines_; }

  // Lines that start with `command` and a space, in order.
  std::vector<std::string> LinesOf(const std::string& command) const {
    std::vector<std::string> found;
    for (const std::string& l : lines_) {
      if (l.compare(0, command.size() + 1, command + " ") == 0) found.push_back(l);
    }
    return found;
  }

  // Every `run`, with its stack windows.
  std::vector<SynthRegs> Runs() const {
    std::vector<SynthRegs> runs;
    for (size_t i = 0; i < lines_.size(); ++i) {
      const std::string& l = lines_[i];
      if (l.compare(0, 4, "run ") != 0) continue;
      SynthRegs r;
      r.eax = SynthHexField(l, "eax");
      r.ecx = SynthHexField(l, "ecx");
      r.edx = SynthHexField(l, "edx");
      r.ebx = SynthHexField(l, "ebx");
      r.esp = SynthHexField(l, "esp");
      r.ebp = SynthHexField(l, "ebp");
      r.esi = SynthHexField(l, "esi");
      r.edi = SynthHexField(l, "edi");
      r.eflags = SynthHexField(l, "eflags");
      r.espin = SynthHexField(l, "espin");
      if (i + 1 < lines_.size() && lines_[i + 1].compare(0, 6, "stack ") == 0) {
        r.stackBefore = SynthHexBytes(SynthField(lines_[i + 1], "before"));
        r.stackAfter = SynthHexBytes(SynthField(lines_[i + 1], "after"));
      }
      runs.push_back(r);
    }
    return runs;
  }

  // The bytes of every `dump`, in order.
  std::vector<std::string> Dumps() const {
    std::vector<std::string> dumps;
    for (const std::string& l : LinesOf("dump")) dumps.push_back(SynthHexBytes(SynthField(l, "bytes")));
    return dumps;
  }

  // The values of every `peek`, in order.
  std::vector<uint32_t> Peeks() const {
    std::vector<uint32_t> values;
    for (const std::string& l : LinesOf("peek")) values.push_back(SynthHexField(l, "value"));
    return values;
  }

  // The texts of every `text`, in order, with \\ and \xNN decoded.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const std::string& l : LinesOf("text")) texts.push_back(SynthTextValue(l));
    return texts;
  }

 private:
  RunResult run_;
  std::vector<std::string> lines_;
};

// A game folder holding synthhost.exe and korvalin.dll (and the empty
// korvalin product folder); each Run starts the program afresh.
class SynthHost {
 public:
  explicit SynthHost(const std::string& tag) : game_(tag, {"synthhost.exe"}) {}
  GameFolder& Game() { return game_; }
  std::string Exe() const { return game_ / "synthhost.exe"; }

  // Runs the commands (sent on standard input, one per line) in the game folder.
  SynthOutput Run(const std::vector<std::string>& commands) const {
    std::string input;
    for (const std::string& c : commands) input += c + "\n";
    return SynthOutput(RunProgram("\"" + Exe() + "\"", game_.Path(), input));
  }

 private:
  GameFolder game_;
};

// Hexadecimal text of a number, for building commands: Hex32(0x1800000) = "0x01800000".
inline std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(v));
  return text;
}

// Appends the commands `more` to `commands`.
inline void Add(std::vector<std::string>* commands, const std::vector<std::string>& more) {
  commands->insert(commands->end(), more.begin(), more.end());
}

// `size` bytes that differ from seed to seed and from place to place, for the
// archive entries and patch files that a test reads back.
inline std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t k = 0; k < size; ++k) s[k] = static_cast<char>((seed * 131 + k * 7 + k / 251) & 0xFF);
  return s;
}

// `text` without its carriage returns: a file the library wrote, with its
// lines ending as the tests' expected lines end.
inline std::string WithoutCarriageReturns(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// The word the last `run` captured of register `offset` (synth::kCapEax, ...),
// as a command's value: "[0x01900000]". A run of the event site leaves the
// new event there, a run of the name lookup the name's address.
inline std::string CapturedWord(uint32_t offset) {
  return "[" + Hex32(static_cast<uint32_t>(synth::kCapture) + offset) + "]";
}

}  // namespace testsupport
