#include "patch/patch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "patch/writable_win.h"
#include "win/patch/protect_recorder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A committed buffer of `pages` pages with the given protection, released at
// the end of the test.
class Buffer {
 public:
  explicit Buffer(DWORD protect = PAGE_EXECUTE_READWRITE, size_t pages = 2) : size_(pages * 4096) {
    base_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    std::memset(base_, 0xCC, size_);
    DWORD old = 0;
    VirtualProtect(base_, size_, protect, &old);
  }
  ~Buffer() { VirtualFree(base_, 0, MEM_RELEASE); }
  uintptr_t At(size_t offset) const { return reinterpret_cast<uintptr_t>(base_) + offset; }
  Bytes Read(size_t offset, size_t n) const { return Bytes(base_ + offset, base_ + offset + n); }

 private:
  uint8_t* base_;
  size_t size_;
};

DWORD ProtectionOf(uintptr_t address) {
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info));
  return info.Protect;
}

Bytes Rel(uint8_t op, uintptr_t at, uintptr_t target) {
  uint32_t d = RelativeDisplacement(at, target);
  return {op, uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RelativeDisplacement, WrapsAroundIn32Bits) {
  struct Case {
    uintptr_t at, target;
    uint32_t expected;
  } cases[] = {
      {0x2000, 0x1000, 0xFFFFEFFBu},      // backward: -4101
      {0x1000, 0x2000, 0x00000FFBu},      // forward
      {0x4DE6C9, 0x4DE6CE, 0x00000000u},  // the next instruction
      {0xFFFFFFF0u, 0x10, 0x0000001Bu},   // past the top of the 32-bit space
      {0x10, 0xFFFFFFF0u, 0xFFFFFFDBu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RelativeDisplacement(c.at, c.target), c.expected) << std::hex << c.at;
  }
}

TEST(PatchJump, BackwardJumpHasTheTwosComplementDisplacement) {
  Buffer buf;
  // 0x1000 bytes below the instruction, as PatchJump(0x2000, 0x1000, 5).
  EXPECT_EQ(PatchJump(buf.At(0x1000), buf.At(0), 5), 1);
  EXPECT_EQ(buf.Read(0x1000, 6), (Bytes{0xE9, 0xFB, 0xEF, 0xFF, 0xFF, 0xCC}));
}

TEST(PatchJump, FillsTheRestOfTheRangeAndNothingBeyond) {
  for (uint32_t length : {5u, 6u, 7u, 12u}) {
    Buffer buf;
    uintptr_t start = buf.At(0x100), detour = buf.At(0x1800);
    EXPECT_EQ(PatchJump(start, detour, length), 1);
    Bytes expected = Concat(Rel(0xE9, start, detour), Bytes(length - 5, 0x90));
    expected.push_back(0xCC);
    EXPECT_EQ(buf.Read(0x100, length + 1), expected) << "length " << length;
    EXPECT_EQ(buf.Read(0xFF, 1), Bytes{0xCC});
  }
}

TEST(PatchCall, CallThenJumpToTheEndThenFiller) {
  for (uint32_t size : {10u, 11u, 16u}) {
    Buffer buf;
    uintptr_t start = buf.At(0x200), detour = buf.At(0x40), end = start + size;
    EXPECT_EQ(PatchCall(start, detour, end), 1);
    Bytes expected = Concat(Rel(0xE8, start, detour), Rel(0xE9, start + 5, end));
    expected = Concat(expected, Bytes(size - 10, 0x90));
    expected.push_back(0xCC);
    EXPECT_EQ(buf.Read(0x200, size + 1), expected) << "size " << size;
  }
}

TEST(PatchCall, TenByteRangeJumpsToTheNextInstruction) {
  Buffer buf;
  EXPECT_EQ(PatchCall(buf.At(0x10), buf.At(0x800), buf.At(0x1A)), 1);
  EXPECT_EQ(buf.Read(0x15, 5), (Bytes{0xE9, 0, 0, 0, 0}));
}

TEST(PatchValues, StoreLittleEndian) {
  Buffer buf;
  EXPECT_EQ(PatchDword(buf.At(0x21), 230), 1);
  EXPECT_EQ(buf.Read(0x20, 6), (Bytes{0xCC, 0xE6, 0x00, 0x00, 0x00, 0xCC}));
  EXPECT_EQ(PatchDword(buf.At(0x40), 0x7FFFF800u), 1);
  EXPECT_EQ(buf.Read(0x40, 4), (Bytes{0x00, 0xF8, 0xFF, 0x7F}));
  EXPECT_EQ(PatchByte(buf.At(0x61), 12), 1);
  EXPECT_EQ(buf.Read(0x60, 3), (Bytes{0xCC, 0x0C, 0xCC}));
}

TEST(WriteJumpAndCall, StoreFiveBytesAtTheWriteAddress) {
  Buffer buf(PAGE_READWRITE);
  WriteJump(buf.At(0x10), buf.At(0x400), buf.At(0x10));
  WriteCall(buf.At(0x30), buf.At(0x8), buf.At(0x30));
  EXPECT_EQ(buf.Read(0x10, 6), Concat(Rel(0xE9, buf.At(0x10), buf.At(0x400)), {0xCC}));
  EXPECT_EQ(buf.Read(0x30, 6), Concat(Rel(0xE8, buf.At(0x30), buf.At(0x8)), {0xCC}));
}

// Every primitive gives the range back the protection it had, whatever it was.
TEST(PatchPrimitives, RestoreTheProtection) {
  struct Primitive {
    const char* name;
    int (*apply)(const Buffer&);
    size_t offset, length;
  };
  const Primitive primitives[] = {
      {"PatchByte", [](const Buffer& b) { return PatchByte(b.At(0x10), 0x12); }, 0x10, 1},
      {"PatchDword", [](const Buffer& b) { return PatchDword(b.At(0x10), 230); }, 0x10, 4},
      {"PatchJump", [](const Buffer& b) { return PatchJump(b.At(0x10), b.At(0x100), 7); }, 0x10, 7},
      {"PatchCall",
       [](const Buffer& b) { return PatchCall(b.At(0x10), b.At(0x100), b.At(0x20)); }, 0x10, 16},
      // A range that crosses into the next page.
      {"PatchCall across pages",
       [](const Buffer& b) { return PatchCall(b.At(0xFF8), b.At(0x100), b.At(0x1008)); }, 0xFF8,
       16},
  };
  const DWORD protections[] = {PAGE_EXECUTE_READ, PAGE_READONLY, PAGE_EXECUTE_READWRITE,
                               PAGE_READWRITE};
  for (const Primitive& p : primitives) {
    for (DWORD protect : protections) {
      Buffer buf(protect);
      ASSERT_EQ(ProtectionOf(buf.At(p.offset)), protect);
      EXPECT_EQ(p.apply(buf), 1) << p.name;
      EXPECT_EQ(ProtectionOf(buf.At(p.offset)), protect) << p.name << " " << protect;
      EXPECT_EQ(ProtectionOf(buf.At(p.offset + p.length - 1)), protect) << p.name;
      EXPECT_NE(buf.Read(p.offset, 1), Bytes{0xCC}) << p.name << " wrote nothing";
    }
  }
}

// When the range cannot be made writable, nothing is written: here the range
// runs from a committed page into one that is only reserved.
TEST(PatchPrimitives, FailedProtectionChangeWritesNothing) {
  auto* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  ASSERT_NE(VirtualAlloc(base, 0x1000, MEM_COMMIT, PAGE_EXECUTE_READ), nullptr);
  DWORD old = 0;
  VirtualProtect(base, 0x1000, PAGE_READWRITE, &old);
  std::memset(base, 0xCC, 0x1000);
  VirtualProtect(base, 0x1000, PAGE_EXECUTE_READ, &old);
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);

  EXPECT_EQ(PatchJump(b + 0xFFA, b, 12), 0);
  EXPECT_EQ(PatchCall(b + 0xFF8, b, b + 0x1008), 0);
  EXPECT_EQ(PatchDword(b + 0xFFE, 230), 0);
  EXPECT_EQ(PatchByte(b + 0x1000, 1), 0);
  for (size_t i = 0xFF0; i < 0x1000; ++i) EXPECT_EQ(base[i], 0xCC) << i;
  EXPECT_EQ(ProtectionOf(b), static_cast<DWORD>(PAGE_EXECUTE_READ));
  VirtualFree(base, 0, MEM_RELEASE);
}

// While a range is written its pages keep the right to execute when they had
// it (a host thread may be running code beside the written bytes), and only
// the pages of the range change.
TEST(PatchPrimitives, ExecutablePagesStayExecutableWhileWritten) {
  struct Case {
    DWORD protect;
    DWORD duringWrite;
  } cases[] = {{PAGE_EXECUTE_READ, PAGE_EXECUTE_READWRITE},
               {PAGE_EXECUTE_READWRITE, PAGE_EXECUTE_READWRITE},
               {PAGE_EXECUTE, PAGE_EXECUTE_READWRITE},
               {PAGE_READONLY, PAGE_READWRITE},
               {PAGE_READWRITE, PAGE_READWRITE}};
  const struct {
    const char* name;
    int (*apply)(const Buffer&);
    size_t offset, length;
  } primitives[] = {
      {"PatchByte", [](const Buffer& b) { return PatchByte(b.At(0x1010), 0x12); }, 0x1010, 1},
      {"PatchDword", [](const Buffer& b) { return PatchDword(b.At(0x1FFE), 230); }, 0x1FFE, 4},
      {"PatchJump", [](const Buffer& b) { return PatchJump(b.At(0x1010), b.At(0), 7); }, 0x1010, 7},
      {"PatchCall", [](const Buffer& b) { return PatchCall(b.At(0x1010), b.At(0), b.At(0x1020)); },
       0x1010, 16},
  };
  for (const Case& c : cases) {
    for (const auto& p : primitives) {
      Buffer buf(c.protect, 4);
      testsupport::ProtectRecorder recorder;
      ASSERT_TRUE(recorder.Installed());
      EXPECT_EQ(p.apply(buf), 1) << p.name;
      std::vector<testsupport::ProtectCall> calls = recorder.Take();
      ASSERT_EQ(calls.size(), 2u) << p.name << " " << c.protect;
      EXPECT_EQ(calls[0].protection, c.duringWrite) << p.name << " " << c.protect;
      EXPECT_EQ(calls[1].protection, c.protect) << p.name;
      for (const auto& call : calls) {
        // Exactly the written bytes: the pages around them are not touched.
        EXPECT_EQ(call.address, buf.At(p.offset)) << p.name;
        EXPECT_EQ(call.size, p.length) << p.name;
      }
      EXPECT_EQ(ProtectionOf(buf.At(p.offset)), c.protect) << p.name;
    }
  }
}

// A range across two pages of different protection: each page is made
// writable by its own rule and gets its own protection back.
TEST(PatchPrimitives, RangeAcrossPagesOfDifferentProtection) {
  Buffer buf(PAGE_EXECUTE_READ, 2);
  DWORD old = 0;
  VirtualProtect(reinterpret_cast<void*>(buf.At(0x1000)), 0x1000, PAGE_READONLY, &old);
  testsupport::ProtectRecorder recorder;
  ASSERT_TRUE(recorder.Installed());
  EXPECT_EQ(PatchCall(buf.At(0xFF8), buf.At(0x100), buf.At(0x1008)), 1);
  std::vector<testsupport::ProtectCall> calls = recorder.Take();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].address, buf.At(0xFF8));
  EXPECT_EQ(calls[0].size, 8u);
  EXPECT_EQ(calls[0].protection, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
  EXPECT_EQ(calls[1].address, buf.At(0x1000));
  EXPECT_EQ(calls[1].size, 8u);
  EXPECT_EQ(calls[1].protection, static_cast<DWORD>(PAGE_READWRITE));
  EXPECT_EQ(ProtectionOf(buf.At(0xFF8)), static_cast<DWORD>(PAGE_EXECUTE_READ));
  EXPECT_EQ(ProtectionOf(buf.At(0x1000)), static_cast<DWORD>(PAGE_READONLY));
  Bytes expected = Concat(Rel(0xE8, buf.At(0xFF8), buf.At(0x100)), Rel(0xE9, buf.At(0xFFD), buf.At(0x1008)));
  expected = Concat(expected, Bytes(6, 0x90));
  EXPECT_EQ(buf.Read(0xFF8, 16), expected);
}

TEST(PatchPrimitives, RangesTooShortForTheirInstructionsWriteNothing) {
  Buffer buf;
  EXPECT_EQ(PatchJump(buf.At(0x10), buf.At(0x100), 4), 0);
  EXPECT_EQ(PatchCall(buf.At(0x10), buf.At(0x100), buf.At(0x19)), 0);
  EXPECT_EQ(PatchCall(buf.At(0x10), buf.At(0x100), buf.At(0x8)), 0);
  EXPECT_EQ(buf.Read(0x8, 0x20), Bytes(0x20, 0xCC));
}

// ---- The order of the stores that put code in place -------------------------------

// One store PublishCode made, as the recording stores saw it, with what the
// first two bytes of the range held right after it.
struct Recorded {
  std::string kind;  // "exchange", "copy", "drain", "flush"
  size_t offset = 0;
  Bytes bytes;
  bool operator==(const Recorded& o) const {
    return kind == o.kind && offset == o.offset && bytes == o.bytes;
  }
};

std::vector<Recorded>* g_recorded = nullptr;
uintptr_t g_recordStart = 0;

void RecordExchange(uintptr_t address, const uint8_t* bytes) {
  std::memcpy(reinterpret_cast<void*>(address), bytes, 2);
  g_recorded->push_back({"exchange", address - g_recordStart, Bytes(bytes, bytes + 2)});
}
void RecordCopy(uintptr_t address, const uint8_t* bytes, size_t size) {
  std::memcpy(reinterpret_cast<void*>(address), bytes, size);
  g_recorded->push_back({"copy", address - g_recordStart, Bytes(bytes, bytes + size)});
}
void RecordDrain() { g_recorded->push_back({"drain", 0, {}}); }
void RecordFlush(uintptr_t address, size_t size) {
  g_recorded->push_back({"flush", address - g_recordStart, Bytes(size, 0)});
}

std::ostream& operator<<(std::ostream& out, const Recorded& r) {
  out << r.kind << "@" << r.offset << ":";
  for (uint8_t b : r.bytes) out << " " << std::hex << unsigned(b) << std::dec;
  return out;
}

// Code goes in by a locked exchange of the first two bytes for a jump to
// itself, the rest behind it, a drain of every processor's write buffers, a
// locked exchange of the new first two bytes, and last the instruction cache
// flush. One plain copy of the bytes fails this.
TEST(PublishCode, StoresTheLoopTheTailTheDrainTheHeadThenFlushes) {
  Buffer buf;
  const CodeStores recording = {RecordExchange, RecordCopy, RecordDrain, RecordFlush};
  struct Case {
    const char* what;
    size_t length;  // of the range; 0: a call site of 16 bytes
  } cases[] = {{"jump, 5 bytes", 5}, {"jump, 7 bytes", 7}, {"call and jump, 16 bytes", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Recorded> recorded;
    g_recorded = &recorded;
    g_recordStart = buf.At(0x40);
    Bytes fresh;
    {
      ScopedCodeStores seam(recording);
      if (c.length != 0) {
        ASSERT_EQ(PatchJump(buf.At(0x40), buf.At(0x400), static_cast<uint32_t>(c.length)), 1);
        fresh = Concat(Rel(0xE9, buf.At(0x40), buf.At(0x400)), Bytes(c.length - 5, 0x90));
      } else {
        ASSERT_EQ(PatchCall(buf.At(0x40), buf.At(0x400), buf.At(0x50)), 1);
        fresh = Concat(Concat(Rel(0xE8, buf.At(0x40), buf.At(0x400)), Rel(0xE9, buf.At(0x45), buf.At(0x50))),
                       Bytes(6, 0x90));
      }
    }
    g_recorded = nullptr;
    const std::vector<Recorded> expected = {
        {"exchange", 0, {0xEB, 0xFE}},
        {"copy", 2, Bytes(fresh.begin() + 2, fresh.end())},
        {"drain", 0, {}},
        {"exchange", 0, Bytes(fresh.begin(), fresh.begin() + 2)},
        {"flush", 0, Bytes(fresh.size(), 0)},
    };
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(buf.Read(0x40, fresh.size()), fresh);
  }
  // Without the seam, the system's stores give the same bytes.
  ASSERT_EQ(PatchJump(buf.At(0x80), buf.At(0x400), 6), 1);
  EXPECT_EQ(buf.Read(0x80, 6), Concat(Rel(0xE9, buf.At(0x80), buf.At(0x400)), Bytes{0x90}));
}

}  // namespace
