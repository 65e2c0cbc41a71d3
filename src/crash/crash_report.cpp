#include "crash/crash_report.h"

namespace crash {

FixedText& FixedText::Add(const char* text) {
  if (room_ == 0 || text == nullptr) return *this;
  while (*text != '\0') {
    if (used_ + 1 >= room_) {
      cut_ = true;
      break;
    }
    text_[used_++] = *text++;
  }
  text_[used_] = '\0';
  return *this;
}

FixedText& FixedText::Hex8(uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[9];
  for (int i = 7; i >= 0; --i) {
    digits[i] = kDigits[value & 15];
    value >>= 4;
  }
  digits[8] = '\0';
  return Add(digits);
}

FixedText& FixedText::Decimal(uint32_t value) {
  char digits[11];
  size_t at = sizeof(digits) - 1;
  digits[at] = '\0';
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return Add(digits + at);
}

FixedText& FixedText::Signed(int32_t value) {
  if (value < 0) {
    Add("-");
    return Decimal(0u - static_cast<uint32_t>(value));
  }
  return Decimal(static_cast<uint32_t>(value));
}

FixedText& FixedText::TwoDigits(uint32_t value) {
  if (value < 10) Add("0");
  return Decimal(value);
}

void FixedText::CutTo(size_t length) {
  if (length >= used_ || room_ == 0) return;
  used_ = length;
  text_[used_] = '\0';
}

namespace {

const char kRule[] = "============================================================\r\n";
const char kCutLine[] = "(the report is cut here: it is too long)\r\n";

void Module(FixedText& text, const CrashFacts& facts) {
  text.Add("module: ");
  switch (facts.module) {
    case ModuleKind::Game:
      text.Add("the game's program ");
      break;
    case ModuleKind::Korvalin:
      text.Add("korvalin's own DLL ");
      break;
    case ModuleKind::System:
      text.Add("the system's DLL ");
      break;
    case ModuleKind::Other:
      text.Add("another DLL ");
      break;
    case ModuleKind::None:
      text.Add("none (the address is in no program or DLL)\r\n");
      return;
  }
  text.Add(facts.moduleName[0] != '\0' ? facts.moduleName : "(name unknown)")
      .Add(" at offset ")
      .Hex8(facts.moduleOffset)
      .Add("\r\n");
}

void Read(FixedText& text, size_t number, const PatchRead& read, bool inProgress) {
  text.Add("  ").Decimal(static_cast<uint32_t>(number)).Add(". archive ");
  text.Add(read.archiveName[0] != '\0' ? read.archiveName : "(unnamed)");
  text.Add(" (number ").Signed(read.archive).Add("), entry ").Signed(read.entry);
  text.Add(", ").Decimal(read.size).Add(" bytes, thread ").Decimal(read.thread);
  if (inProgress) text.Add(", its load was in progress on the crashing thread");
  text.Add("\r\n     ").Add(read.path).Add("\r\n");
}

}  // namespace

size_t FormatCrashReport(const CrashFacts& facts, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  // Room is kept for the line that says the report was cut.
  const size_t reserve = sizeof(kCutLine);
  FixedText text(out, capacity > reserve ? capacity - reserve : capacity);
  size_t whole = 0;  // the length up to the last whole line
  auto line = [&]() {
    if (text.Whole()) whole = text.Length();
    return text.Whole();
  };
  const CrashTime& t = facts.time;
  text.Add(kRule);
  line();
  text.Add("korvalin ");
#ifdef KORVALIN_VERSION
  text.Add(KORVALIN_VERSION).Add(" ");
#endif
  text.Add("crash report, ")
      .Decimal(t.year)
      .Add("-")
      .TwoDigits(t.month)
      .Add("-")
      .TwoDigits(t.day)
      .Add(" ")
      .TwoDigits(t.hour)
      .Add(":")
      .TwoDigits(t.minute)
      .Add(":")
      .TwoDigits(t.second)
      .Add(" (local time)\r\n");
  line();
  text.Add("exception ").Hex8(facts.code).Add(" at ").Hex8(facts.address).Add("\r\n");
  line();
  Module(text, facts);
  line();
  text.Add("thread: ").Decimal(facts.thread).Add("\r\n");
  line();
  if (facts.readCount == 0) {
    text.Add("last patch files read: none since the game started\r\n");
    line();
  } else {
    text.Add("last patch files read, newest first:\r\n");
    line();
    for (size_t i = 0; i < facts.readCount; ++i) {
      Read(text, i + 1, facts.reads[i], facts.inProgress != nullptr && facts.inProgress[i]);
      if (!line()) break;
    }
  }
  if (!text.Whole()) {
    text.CutTo(whole);
    FixedText rest(out + whole, capacity - whole);
    rest.Add(kCutLine);
    return whole + rest.Length();
  }
  return text.Length();
}

size_t FormatCrashLogLine(const CrashFacts& facts, const char* reportPath, char* out,
                          size_t capacity) {
  FixedText text(out, capacity);
  text.Add("korvalin: the game stopped on exception ")
      .Hex8(facts.code)
      .Add(" at ")
      .Hex8(facts.address)
      .Add("; the crash report is in ")
      .Add(reportPath);
  return text.Length();
}

}  // namespace crash
