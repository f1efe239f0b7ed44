// Which curve tables of a record count as copies of one another, and which outputs as identities:
// only tables equal in every entry, and only for records whose regions fit.
#include "translate/curve_copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "color/curve.h"
#include "tests/support/record_fixtures.h"

namespace novra {
namespace {

uint16_t* Table(TransformRecord* r, uint32_t offset, int channel) {
  return RegionAt<uint16_t>(r, offset) + size_t(channel) * kCurve16Entries;
}

void CopyTable(TransformRecord* r, uint32_t offset, int from, int to) {
  std::copy(Table(r, offset, from), Table(r, offset, from) + kCurve16Entries, Table(r, offset, to));
}

void MakeIdentity(TransformRecord* r, uint32_t offset, int channel) {
  FillIdentityTable(Table(r, offset, channel));
}

bool SameCopies(const CurveCopies& a, const CurveCopies& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(CurveCopiesTest, EqualTablesShareTheFirstCopyAndIdentitiesAreMarked) {
  // Four inputs and four outputs: each case edits random tables, then names the copies.
  struct Case {
    const char* name;
    void (*edit)(TransformRecord*);
    CurveCopies want;
  };
  const Case kCases[] = {
      {"all distinct", [](TransformRecord*) {}, kOwnCurves},
      {"all inputs equal, outputs 0 and 2 equal",
       [](TransformRecord* r) {
         for (int c = 1; c < 4; ++c) CopyTable(r, r->inputCurvesOffset, 0, c);
         CopyTable(r, r->outputCurvesOffset, 0, 2);
       },
       {{0, 0, 0, 0}, {0, 1, 0, 3}}},
      {"two pairs, the later pair pointing at its own first",
       [](TransformRecord* r) {
         CopyTable(r, r->inputCurvesOffset, 0, 1);
         CopyTable(r, r->inputCurvesOffset, 2, 3);
       },
       {{0, 0, 2, 2}, {0, 1, 2, 3}}},
      {"a table differing in its last entry only is its own",
       [](TransformRecord* r) {
         CopyTable(r, r->inputCurvesOffset, 0, 1);
         Table(r, r->inputCurvesOffset, 1)[65535] ^= 1;
         CopyTable(r, r->outputCurvesOffset, 1, 3);
         Table(r, r->outputCurvesOffset, 3)[0] ^= 0x8000;
       },
       kOwnCurves},
      {"identity outputs are marked, also when they are copies",
       [](TransformRecord* r) {
         MakeIdentity(r, r->outputCurvesOffset, 1);
         MakeIdentity(r, r->outputCurvesOffset, 3);
         MakeIdentity(r, r->inputCurvesOffset, 2);  // one identity input among others is read
       },
       {{0, 1, 2, 3}, {0, kIdentityCurve, 2, kIdentityCurve}}},
      {"every input an identity: the inputs are marked, as copies of the first",
       [](TransformRecord* r) {
         for (int c = 0; c < 4; ++c) MakeIdentity(r, r->inputCurvesOffset, c);
       },
       {{0, 0, 0, 0}, {0, 1, 2, 3}, true}},
      {"inputs identities but for one entry of the last are not marked",
       [](TransformRecord* r) {
         for (int c = 0; c < 4; ++c) MakeIdentity(r, r->inputCurvesOffset, c);
         Table(r, r->inputCurvesOffset, 3)[65535] = 65534;
       },
       {{0, 0, 0, 3}, {0, 1, 2, 3}}},
      {"an identity but for one entry is an ordinary table",
       [](TransformRecord* r) {
         MakeIdentity(r, r->outputCurvesOffset, 0);
         Table(r, r->outputCurvesOffset, 0)[40000] = 39999;
       },
       kOwnCurves},
  };
  for (const Case& c : kCases) {
    RecordPtr r = AllocLattice16(4, 4, 17, LayoutBothCurves);
    ASSERT_TRUE(r);
    testkit::FillRandom(r.get(), 5);
    c.edit(r.get());
    EXPECT_TRUE(SameCopies(FindCurveCopies(r.get()), c.want)) << c.name;
  }
}

TEST(CurveCopiesTest, RecordsWithoutUsableTablesReadTheirOwn) {
  RecordPtr all_equal = AllocLattice16(3, 3, 17, LayoutBothCurves);
  ASSERT_TRUE(all_equal);
  testkit::FillRandom(all_equal.get(), 6);
  for (int c = 1; c < 3; ++c) {
    CopyTable(all_equal.get(), all_equal->inputCurvesOffset, 0, c);
    CopyTable(all_equal.get(), all_equal->outputCurvesOffset, 0, c);
  }
  const CurveCopies shared = {{0, 0, 0, 3}, {0, 0, 0, 3}};
  ASSERT_TRUE(SameCopies(FindCurveCopies(all_equal.get()), shared));

  // An absent region leaves its channels alone; the other region is still looked at.
  TransformRecord* r = all_equal.get();
  const uint32_t input = r->inputCurvesOffset, output = r->outputCurvesOffset;
  r->inputCurvesOffset = 0;
  EXPECT_TRUE(SameCopies(FindCurveCopies(r), {{0, 1, 2, 3}, {0, 0, 0, 3}}));
  r->inputCurvesOffset = input;
  // A region reaching past the record, a kind without copies (the 8-bit matrix-shaper reads its
  // small input curves from registers), and no record.
  r->outputCurvesOffset = r->totalSize - kCurve16Bytes;
  EXPECT_TRUE(SameCopies(FindCurveCopies(r), kOwnCurves));
  r->outputCurvesOffset = output;
  r->kind = kKindMatrix8;
  EXPECT_TRUE(SameCopies(FindCurveCopies(r), kOwnCurves));
  EXPECT_TRUE(SameCopies(FindCurveCopies(nullptr), kOwnCurves));
}

// A 16-bit matrix-shaper record's curves are looked at as a 16-bit lattice's are.
TEST(CurveCopiesTest, MatrixShaperTablesShareCopiesAndMarkIdentities) {
  RecordPtr r = AllocMatrix16(3, 3, LayoutBothCurves);
  ASSERT_TRUE(r);
  testkit::FillRandom(r.get(), 9);
  EXPECT_TRUE(SameCopies(FindCurveCopies(r.get()), kOwnCurves));
  CopyTable(r.get(), r->inputCurvesOffset, 0, 2);
  CopyTable(r.get(), r->outputCurvesOffset, 0, 1);
  MakeIdentity(r.get(), r->outputCurvesOffset, 2);
  EXPECT_TRUE(SameCopies(FindCurveCopies(r.get()), {{0, 1, 0, 3}, {0, 0, kIdentityCurve, 3}}));
  r->outputCurvesOffset = 0;  // results pass unchanged: nothing to mark
  EXPECT_TRUE(SameCopies(FindCurveCopies(r.get()), {{0, 1, 0, 3}, {0, 1, 2, 3}}));
}

// 8-bit lattice records: 256-entry input tables, 4096-byte output tables whose identity keeps the
// top eight bits of a 12-bit result. The 16-bit identity (entry v is v) is not one here.
TEST(CurveCopiesTest, EightBitTablesShareCopiesAndMarkTheirOwnIdentity) {
  const auto input = [](TransformRecord* r, int c) {
    return RegionAt<uint16_t>(r, r->inputCurvesOffset) + size_t(c) * kInput8Entries;
  };
  const auto output = [](TransformRecord* r, int k) {
    return RegionAt<uint8_t>(r, r->outputCurvesOffset) + size_t(k) * kOutput8Entries;
  };
  const auto identity = [&](TransformRecord* r, int k) {
    for (uint32_t v = 0; v < kOutput8Entries; ++v) output(r, k)[v] = static_cast<uint8_t>(v >> 4);
  };
  RecordPtr r = AllocLattice8(4, 4, 17);
  ASSERT_TRUE(r);
  testkit::FillRandom(r.get(), 8);
  EXPECT_TRUE(SameCopies(FindCurveCopies(r.get()), kOwnCurves));

  std::copy(input(r.get(), 0), input(r.get(), 1), input(r.get(), 2));
  std::copy(output(r.get(), 0), output(r.get(), 1), output(r.get(), 1));
  identity(r.get(), 2);
  identity(r.get(), 3);
  output(r.get(), 3)[4095] = 0xFE;  // the identity but for its last entry
  EXPECT_TRUE(SameCopies(FindCurveCopies(r.get()), {{0, 1, 0, 3}, {0, 0, kIdentityCurve, 3}}));
  // Entry v = v, the 16-bit identity cut to bytes, is an ordinary table.
  for (uint32_t v = 0; v < kOutput8Entries; ++v) output(r.get(), 3)[v] = static_cast<uint8_t>(v);
  EXPECT_TRUE(SameCopies(FindCurveCopies(r.get()), {{0, 1, 0, 3}, {0, 0, kIdentityCurve, 3}}));
  identity(r.get(), 3);
  EXPECT_TRUE(
      SameCopies(FindCurveCopies(r.get()), {{0, 1, 0, 3}, {0, 0, kIdentityCurve, kIdentityCurve}}));

  // Without output curves every output reads the identity stand-in; without input curves the
  // inputs read their own stand-ins.
  r->outputCurvesOffset = 0;
  const CurveCopies none = {{0, 1, 0, 3},
                            {kIdentityCurve, kIdentityCurve, kIdentityCurve, kIdentityCurve}};
  EXPECT_TRUE(SameCopies(FindCurveCopies(r.get()), none));
  r->inputCurvesOffset = 0;
  const CurveCopies neither = {{0, 1, 2, 3},
                               {kIdentityCurve, kIdentityCurve, kIdentityCurve, kIdentityCurve}};
  EXPECT_TRUE(SameCopies(FindCurveCopies(r.get()), neither));
  // A region reaching past the record leaves every channel its own.
  r->outputCurvesOffset = r->totalSize - kOutput8Entries;
  EXPECT_TRUE(SameCopies(FindCurveCopies(r.get()), kOwnCurves));
}

}  // namespace
}  // namespace novra
