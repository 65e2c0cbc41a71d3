#include "patch/code_order.h"
#include "patch/host_addresses.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// What a thread that arrives at the first byte runs, given the bytes there.
enum class Seen { Old, Waits, New, Mixed };

Seen Classify(const Bytes& now, const Bytes& old, const Bytes& fresh) {
  if (now == old) return Seen::Old;
  if (now[0] == 0xEB && now[1] == 0xFE) return Seen::Waits;
  if (now == fresh) return Seen::New;
  return Seen::Mixed;
}

// The sites' old instructions and what the patches put there: a jump and
// filler, or a call, a jump and filler.
struct Case {
  Bytes old, fresh;
};

const Case kCases[] = {
    // mov ecx,[eax*8+12E3C38h] -> jmp detour; nop; nop
    {{0x8B, 0x0C, 0xC5, 0x38, 0x3C, 0x2E, 0x01}, {0xE9, 0x44, 0x33, 0x22, 0x11, 0x90, 0x90}},
    // add eax,7FFh -> jmp detour
    {{0x05, 0xFF, 0x07, 0x00, 0x00}, {0xE9, 0x01, 0x02, 0x03, 0x04}},
    // mov eax,[esi+0ACh] -> jmp detour; nop
    {{0x8B, 0x86, 0xAC, 0x00, 0x00, 0x00}, {0xE9, 0xAA, 0xBB, 0xCC, 0xDD, 0x90}},
    // push eax; push ecx; call ...; add esp,8 -> call detour; jmp end
    {{0x50, 0x51, 0xE8, 0x10, 0x20, 0x30, 0x40, 0x83, 0xC4, 0x08},
     {0xE8, 0x01, 0x02, 0x03, 0x04, 0xE9, 0x00, 0x00, 0x00, 0x00}},
    // 16 bytes -> call, jmp, six nops
    {Bytes(16, 0x8B), {0xE8, 1, 2, 3, 4, 0xE9, 5, 6, 7, 8, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}},
};

TEST(CodeWriteOrder, AnArrivingThreadRunsTheOldCodeOrWaitsOrRunsTheNewCode) {
  for (const Case& c : kCases) {
    std::vector<CodeStore> stores = CodeWriteOrder(c.fresh.data(), c.fresh.size());
    Bytes now = c.old;
    bool sawWaiting = false;
    for (const CodeStore& store : stores) {
      ASSERT_LE(store.offset + store.bytes.size(), now.size());
      // The first two bytes change only in one indivisible two-byte store.
      if (store.offset < 2) {
        EXPECT_EQ(store.offset, 0u);
        EXPECT_EQ(store.bytes.size(), 2u);
      }
      for (size_t i = 0; i < store.bytes.size(); ++i) now[store.offset + i] = store.bytes[i];
      Seen seen = Classify(now, c.old, c.fresh);
      EXPECT_NE(seen, Seen::Mixed) << "after the store at offset " << store.offset;
      sawWaiting = sawWaiting || seen == Seen::Waits;
    }
    EXPECT_EQ(now, c.fresh);
    EXPECT_TRUE(sawWaiting);
    // The jump to itself is the first store, the new first bytes the last.
    ASSERT_GE(stores.size(), 2u);
    EXPECT_EQ(stores.front().bytes, (Bytes{0xEB, 0xFE}));
    EXPECT_EQ(stores.back().bytes, (Bytes{c.fresh[0], c.fresh[1]}));
  }
}

TEST(CodeWriteOrder, OneByteIsOneStoreAndNothingIsNoStore) {
  const uint8_t one[] = {0x0C};
  std::vector<CodeStore> stores = CodeWriteOrder(one, 1);
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].offset, 0u);
  EXPECT_EQ(stores[0].bytes, Bytes{0x0C});
  EXPECT_TRUE(CodeWriteOrder(one, 0).empty());
  const uint8_t two[] = {0xEB, 0x05};
  stores = CodeWriteOrder(two, 2);
  ASSERT_EQ(stores.size(), 2u);  // the loop, then the new two bytes
  EXPECT_EQ(stores[1].bytes, (Bytes{0xEB, 0x05}));
}

// The host addresses are checked at compile time with these two rules: a
// code site's first two bytes in one 16-byte block, a written 32-bit value in
// one 64-byte line.
TEST(LockedStores, StayInOneBlockOrLine) {
  struct Case {
    uintptr_t address;
    bool headFits, dwordFits;
  } cases[] = {
      {0x4D0400, true, true},  {0x4D040E, true, true},  {0x4D040F, false, true},
      {0x4D043C, true, true},  {0x4D043D, true, false}, {0x4D043F, false, false},
      {0x4D0440, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::HeadInOneBlock(c.address), c.headFits) << std::hex << c.address;
    EXPECT_EQ(host::DwordInOneLine(c.address), c.dwordFits) << std::hex << c.address;
  }
  static_assert(host::SiteHeadsInOneBlock() && host::WrittenDwordsInOneLine(), "the game's addresses");
}

}  // namespace
