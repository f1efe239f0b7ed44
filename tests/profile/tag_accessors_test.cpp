/*
 * Exercises the store's typed tag readers and writers through whole profiles rather than by
 * calling byte converters. Reader tests build an image in memory, open and load it, then check the
 * records, which point at tables inside the loaded tag. Writer tests start from CreateProfile, set
 * tags on the handle and read them back through the same readers or the raw tag bytes. Refusals
 * are told apart by the store error: 101 for an absent tag, 102 for another type, 5 for counts
 * past the tag, 11 for a missing table, 12 for a write the profile does not take. The last test
 * needs no profile and pins the fixed-point conversions that writers' callers use.
 */
#include "profile/tag_accessors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "profile/profile_writer.h"
#include "tests/profile/store_test_env.h"

namespace novra {
namespace {

using testkit::Bytes;
using testkit::IccBuilder;
using testkit::LutContents;
using testkit::ProfileImage;

using TagAccessorsTest = StoreTest;

// Loads with selection -1, so tags of any signature in the image can be looked up afterwards. The
// checks are EXPECT because gtest's ASSERT macros return without a value and so cannot be used in
// a function that returns a handle.
ProfileHandle OpenLoaded(const ProfileImage& img) {
  ProfileHandle h = OpenProfile(kModeMemory, img.data(), img.size());
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(LoadProfileTags(h, -1), 1);
  return h;
}

// The four curves cover the shapes a reader must tell apart: no entries (identity), one entry (a
// gamma) and longer tables. The gamma 0x01CC is 460/256, about 1.8.
TEST_F(TagAccessorsTest, CurveReaderGivesIdentityGammaAndTables) {
  ProfileImage img = IccBuilder()
                         .Curve(Sig("rTRC"), {})
                         .Curve(Sig("gTRC"), {0x01CC})
                         .Curve(Sig("bTRC"), {0, 100, 65535})
                         .Curve(Sig("iTRC"), {7, 8})
                         .XYZ(Sig("wtpt"), 1, 2, 3)
                         .Build();
  ProfileHandle h = OpenLoaded(img);
  // Starts at 99 so that the zero count expected for rTRC must have been written by the reader,
  // not left over from initialisation.
  CurveRecord c{99, nullptr};
  ASSERT_EQ(GetCurveTag(h, Sig("rTRC"), &c), 1);
  EXPECT_EQ(c.count, 0u);
  EXPECT_EQ(c.entries, nullptr);
  ASSERT_EQ(GetCurveTag(h, Sig("gTRC"), &c), 1);
  EXPECT_EQ(c.count, 1u);
  EXPECT_EQ(c.entries[0], 0x01CC);
  ASSERT_EQ(GetCurveTag(h, Sig("bTRC"), &c), 1);
  EXPECT_EQ(c.count, 3u);
  EXPECT_EQ(c.entries[2], 65535);
  ASSERT_EQ(GetCurveTag(h, Sig("iTRC"), &c), 1);
  EXPECT_EQ(c.entries[1], 8);

  // A failed read must leave the caller's record alone, so 123 has to survive both an absent tag
  // (101) and a present tag of another type (102).
  CurveRecord untouched{123, nullptr};
  EXPECT_EQ(GetCurveTag(h, Sig("kTRC"), &untouched), 0);
  EXPECT_EQ(GetStoreError(), 101u);
  EXPECT_EQ(GetCurveTag(h, Sig("wtpt"), &untouched), 0);
  EXPECT_EQ(GetStoreError(), 102u);
  EXPECT_EQ(untouched.count, 123u);
}

TEST_F(TagAccessorsTest, XYZReaderTakesTheFirstNumber) {
  // -1 and 0x7FFFFFFF show that the numbers come back as signed 32-bit values with their bits
  // intact.
  ProfileImage img = IccBuilder().XYZ(Sig("bkpt"), -1, 0x7FFFFFFF, 0x10000).Build();
  ProfileHandle h = OpenLoaded(img);
  int32_t x = 0, y = 0, z = 0;
  ASSERT_EQ(GetXYZTag(h, Sig("bkpt"), &x, &y, &z), 1);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, 0x7FFFFFFF);
  EXPECT_EQ(z, 0x10000);
  EXPECT_EQ(GetXYZTag(h, Sig("wtpt"), &x, &y, &z), 0);
  EXPECT_EQ(GetStoreError(), 101u);
}

TEST_F(TagAccessorsTest, LutReadersPointAtEachTable) {
  LutContents s;
  s.in = 3;
  s.out = 4;
  s.grid = 5;
  s.input_entries = 10;
  s.output_entries = 7;
  // Gives a matrix with both signs: entry 0 is 0x1000 - 0x4000 = -0x3000 and entry 8 is 0x9000 -
  // 0x4000 = 0x5000. A reader that dropped the sign or mixed up the order would be caught by the
  // two end entries.
  for (int i = 0; i < 9; ++i) s.matrix[i] = (i + 1) * 0x1000 - 0x4000;
  s = testkit::FilledLutContents(s, false);
  // Marks the last output entry and the first lattice entry, so a table pointer that is off by
  // even one element reads a different number.
  s.output_tables.back() = 0xBEEF;
  s.clut[0] = 0x1234;
  LutContents s8;
  s8.in = 4;
  s8.out = 3;
  s8.grid = 3;
  s8 = testkit::FilledLutContents(s8, true);
  s8.output_tables.back() = 0x42;
  ProfileImage img = IccBuilder().Lut16(Sig("A2B0"), s).Lut8(Sig("B2A1"), s8).Build();
  ProfileHandle h = OpenLoaded(img);

  Lut16Record r{};
  ASSERT_EQ(GetLut16Tag(h, Sig("A2B0"), &r), 1);
  EXPECT_EQ(r.input_channels, 3);
  EXPECT_EQ(r.output_channels, 4);
  EXPECT_EQ(r.grid_points, 5);
  EXPECT_EQ(r.input_entries, 10);
  EXPECT_EQ(r.output_entries, 7);
  EXPECT_EQ(r.matrix[0], -0x3000);
  EXPECT_EQ(r.matrix[8], 0x5000);
  EXPECT_EQ(r.input_tables[9], 65535);
  // Pointer differences count 16-bit elements, not bytes: 3 channels of 10 input entries put the
  // lattice 30 elements on. The lattice then holds 5^3 = 125 nodes of 4 outputs, 500 elements,
  // before the output tables begin.
  EXPECT_EQ(r.lattice - r.input_tables, 30);
  EXPECT_EQ(r.lattice[0], 0x1234);
  EXPECT_EQ(r.output_tables - r.lattice, 125 * 4);
  EXPECT_EQ(r.output_tables[4 * 7 - 1], 0xBEEF);

  Lut8Record r8{};
  EXPECT_EQ(GetLut8Tag(h, Sig("A2B0"), &r8), 0);  // an mft2 tag is not an mft1
  EXPECT_EQ(GetStoreError(), 102u);
  ASSERT_EQ(GetLut8Tag(h, Sig("B2A1"), &r8), 1);
  EXPECT_EQ(r8.input_channels, 4);
  EXPECT_EQ(r8.grid_points, 3);
  EXPECT_EQ(r8.matrix[4], 0x10000);
  EXPECT_EQ(r8.input_tables[255], 255);
  // An mft1 tag stores no entry counts, so its tables are fixed at 256 bytes a channel: 4 * 256
  // for the input, then 3^4 = 81 nodes of 3 outputs.
  EXPECT_EQ(r8.lattice - r8.input_tables, 4 * 256);
  EXPECT_EQ(r8.output_tables - r8.lattice, 81 * 3);
  EXPECT_EQ(r8.output_tables[3 * 256 - 1], 0x42);
}

// Counts inside a tag that reach past its size never give a view: store error 5.
TEST_F(TagAccessorsTest, CountsPastTheTagAreRefused) {
  // The default contents are the baseline that the cases below disturb. One image carries all
  // three tags, and each case pokes a copy of it.
  LutContents s;
  ProfileImage base =
      IccBuilder().Lut16(Sig("A2B0"), s).Lut8(Sig("A2B1"), s).Curve(Sig("rTRC"), {1, 2, 3}).Build();
  const size_t lut16 = base.TagPos(Sig("A2B0"));
  const size_t lut8 = base.TagPos(Sig("A2B1"));
  const size_t curve = base.TagPos(Sig("rTRC"));
  // The position is absolute within the image, the tag's start plus a field offset. A width of 0
  // pokes nothing, which gives the unchanged controls.
  struct Case {
    const char* what;
    size_t at;
    int width;
    uint32_t value;
    char reader;  // '2' lut16 A2B0, '1' lut8 A2B1, 'c' curve rTRC
    bool ok;
  };
  // Both directions matter: a count that needs fewer bytes than the tag has is accepted, while one
  // that needs more is refused. For the curve, three entries take 12 + 3 * 2 = 18 bytes; a count
  // of 4 would need 20 and fails, and a count of 2 needs 16 and passes.
  const Case cases[] = {
      {"unchanged lut16", 0, 0, 0, '2', true},
      {"unchanged lut8", 0, 0, 0, '1', true},
      {"unchanged curve", 0, 0, 0, 'c', true},
      {"lut16 grid one larger", lut16 + 10, 1, 3, '2', false},
      {"lut16 grid smaller", lut16 + 10, 1, 1, '2', true},
      {"lut16 more input entries", lut16 + 48, 2, 257, '2', false},
      {"lut16 more output entries", lut16 + 50, 2, 257, '2', false},
      {"lut16 more outputs", lut16 + 9, 1, 4, '2', false},
      {"lut16 fewer inputs", lut16 + 8, 1, 2, '2', true},
      // 255^255 overflows any width; the power is capped, never wrapped into a small number.
      {"lut16 huge grid power", lut16 + 8, 1, 255, '2', false},
      {"lut16 grid 256^8 wraps 64 bits", lut16 + 8, 1, 8, '2', false},
      {"lut8 grid one larger", lut8 + 10, 1, 3, '1', false},
      {"lut8 more inputs", lut8 + 8, 1, 4, '1', false},
      {"lut8 more outputs", lut8 + 9, 1, 4, '1', false},
      {"curve count one larger", curve + 8, 4, 4, 'c', false},
      {"curve count huge", curve + 8, 4, 0xFFFFFFFFu, 'c', false},
      {"curve count smaller", curve + 8, 4, 2, 'c', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileImage img = base;
    if (c.width == 1) img.Poke8(c.at, static_cast<uint8_t>(c.value));
    if (c.width == 2) img.Poke16(c.at, static_cast<uint16_t>(c.value));
    if (c.width == 4) img.Poke32(c.at, c.value);
    // This case needs two fields changed, and the table holds only one poke. With 8 inputs and a
    // grid byte of 255 the node count is 255^8, about 1.79e19, just below 2^64 (about 1.84e19), so
    // multiplying by the output channels is enough to leave 64 bits.
    if (std::string(c.what) == "lut16 grid 256^8 wraps 64 bits") img.Poke8(lut16 + 10, 0xFF);
    ProfileHandle h = OpenLoaded(img);
    // Clears whatever opening and loading left, so that the 0 expected after a successful read is
    // the reader's own result.
    ResetStoreErrorForTest();
    int32_t got = 0;
    if (c.reader == '2') {
      Lut16Record r{};
      got = GetLut16Tag(h, Sig("A2B0"), &r);
      if (got) {
        // Success alone is not enough: the last table named by the record must also end within the
        // tag. The end is taken from the stored tag's size, independently of the counts the reader
        // used.
        const TagView t = FindTag(ProfileOf(h), Sig("A2B0"));
        const auto* end = reinterpret_cast<const uint16_t*>(t.data + t.size);
        EXPECT_LE(r.output_tables + r.output_entries * r.output_channels, end);
      }
    } else if (c.reader == '1') {
      Lut8Record r{};
      got = GetLut8Tag(h, Sig("A2B1"), &r);
    } else {
      CurveRecord r{};
      got = GetCurveTag(h, Sig("rTRC"), &r);
    }
    EXPECT_EQ(got, c.ok ? 1 : 0);
    EXPECT_EQ(GetStoreError(), c.ok ? 0u : 5u);
    CloseProfile(h);
  }
}

// The edges matter to the size checks: a power of 0 is the empty product 1, and a grid of 0 gives
// no nodes. 255^15 does not fit in 64 bits and must stay at the maximum, since a wrapped product
// could look small enough to fit a tag.
TEST_F(TagAccessorsTest, GridPowersAreFormedIn64Bits) {
  EXPECT_EQ(GridNodes(17, 0), 1u);
  EXPECT_EQ(GridNodes(17, 3), 4913u);
  EXPECT_EQ(GridNodes(17, 4), 83521u);
  EXPECT_EQ(GridNodes(255, 4), 4228250625u);  // past 32 bits
  EXPECT_EQ(GridNodes(255, 15), UINT64_MAX);  // capped
  EXPECT_EQ(GridNodes(0, 3), 0u);
}

TEST_F(TagAccessorsTest, WritersRefuseOpenedProfiles) {
  ProfileImage img = testkit::MatrixTrcDisplay().Build();
  ProfileHandle h = OpenLoaded(img);
  const uint32_t before = ProfileOf(h)->tag_count;
  const uint16_t entry = 1;
  // Sized for 3 inputs, 3 outputs and a grid of 2: three 256-byte input tables, 2^3 = 8 nodes of 3
  // bytes, and three output tables. The record is complete, so it gives no reason of its own for a
  // refusal.
  const uint8_t table[256 * 3 + 8 * 3 + 256 * 3] = {};
  Lut8Record l8{3, 3, 2, {}, table, table, table};
  Lut16Record l16{};
  ProfileHeader header{};
  const std::function<int32_t()> writers[] = {
      [&] { return SetLut8Tag(h, l8); },
      [&] { return SetLut16Tag(h, l16); },
      [&] {
        return SetCurveTag(h, Sig("rTRC"), CurveRecord{1, &entry});
      },
      [&] { return SetXYZTag(h, Sig("wtpt"), 1, 2, 3); },
      [&] { return SetDescriptionTag(h, "d"); },
      [&] { return SetCopyrightTag(h, "c"); },
      [&] { return SetSequenceTag(h, 0); },
      [&] { return SetProfileHeader(h, header); },
  };
  for (const auto& w : writers) {
    ResetStoreErrorForTest();
    // The unchanged allocation total shows that a writer refuses an opened profile before it takes
    // memory for the new tag.
    const uint64_t allocs = alloc_test::TotalAllocations();
    EXPECT_EQ(w(), 0);
    EXPECT_EQ(GetStoreError(), 12u);
    EXPECT_EQ(alloc_test::TotalAllocations(), allocs);
  }
  EXPECT_EQ(ProfileOf(h)->tag_count, before);
  EXPECT_EQ(GetProfileHeader(h)->device_class, kClassMonitor);
}

TEST_F(TagAccessorsTest, WritersBuildTheTagsTheyName) {
  ProfileHandle h = CreateProfile(nullptr);
  ASSERT_EQ(SetXYZTag(h, Sig("wtpt"), 1, 2, 3), 1);
  ASSERT_EQ(SetXYZTag(h, Sig("rXYZ"), 4, 5, 6), 1);
  ASSERT_EQ(SetXYZTag(h, Sig("wtpt"), 7, 8, 9), 1);  // replaces in place
  const std::string text(24, 'x');
  ASSERT_EQ(SetDescriptionTag(h, text.c_str()), 1);
  ASSERT_EQ(SetCopyrightTag(h, "(c)"), 1);
  ASSERT_EQ(SetSequenceTag(h, 0), 1);
  // Only an empty sequence is accepted here. The refused call must not disturb the pseq tag
  // already set, whose size is checked further down.
  EXPECT_EQ(SetSequenceTag(h, 1), 0);
  EXPECT_EQ(GetStoreError(), 12u);
  // 1.8 * 256 = 460.8, truncated to 460, which is the 0x01CC read back below.
  const uint16_t gamma = ToFixed16(1.8, kFormatU8Fixed8);
  ASSERT_EQ(SetCurveTag(h, Sig("gTRC"), CurveRecord{1, &gamma}), 1);
  ASSERT_EQ(SetCurveTag(h, Sig("bTRC"), CurveRecord{0, nullptr}), 1);

  Profile* p = ProfileOf(h);
  std::vector<uint32_t> order;
  for (TagNode* t = p->tags; t != nullptr; t = t->next) order.push_back(t->signature);
  // Nodes stand in the order their tags were first set. The second wtpt write reuses its node, so
  // wtpt stays first and appears once, while its value becomes 7, 8, 9.
  EXPECT_EQ(order, (std::vector<uint32_t>{Sig("wtpt"), Sig("rXYZ"), Sig("desc"), Sig("cprt"),
                                          Sig("pseq"), Sig("gTRC"), Sig("bTRC")}));
  int32_t x, y, z;
  ASSERT_EQ(GetXYZTag(h, Sig("wtpt"), &x, &y, &z), 1);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(z, 9);
  const TagView desc = FindTag(p, Sig("desc"));
  // The 24 characters and their terminator make 25 bytes after the 12 bytes of prefix and count,
  // ending at 37. The other 78 bytes are the fixed, empty Unicode and ScriptCode parts, giving
  // 115.
  EXPECT_EQ(desc.size, 115u);
  uint32_t ascii;
  std::memcpy(&ascii, desc.data + 8, 4);
  EXPECT_EQ(ascii, 25u);
  EXPECT_EQ(desc.data[12 + 23], 'x');
  // Starts at the terminator, byte 36, and runs through the unused tail: stale memory there would
  // end up in a saved file.
  for (uint32_t i = 12 + 24; i < 115; ++i) EXPECT_EQ(desc.data[i], 0) << i;
  EXPECT_EQ(FindTag(p, Sig("cprt")).size, 12u);
  EXPECT_STREQ(reinterpret_cast<const char*>(FindTag(p, Sig("cprt")).data + 8), "(c)");
  EXPECT_EQ(FindTag(p, Sig("pseq")).size, 12u);
  CurveRecord c{};
  ASSERT_EQ(GetCurveTag(h, Sig("gTRC"), &c), 1);
  EXPECT_EQ(c.entries[0], 0x01CC);
  EXPECT_EQ(FindTag(p, Sig("gTRC")).size, 14u);
  ASSERT_EQ(GetCurveTag(h, Sig("bTRC"), &c), 1);
  EXPECT_EQ(c.entries, nullptr);
}

TEST_F(TagAccessorsTest, Lut8TagSurvivesSaveAndReload) {
  const std::string path = std::string(testkit::ScratchDir()) + "/lut8.icc";
  // Removes a file left by an earlier run, so that the reload cannot succeed on old contents.
  std::remove(path.c_str());
  ProfileHandle h = CreateProfile(path.c_str());
  std::vector<uint8_t> in(3 * 256), lattice(4913 * 4), out(4 * 256);
  for (size_t i = 0; i < lattice.size(); ++i) lattice[i] = static_cast<uint8_t>(i * 7);
  out.back() = 0xA5;
  Lut8Record l{
      3,         4, 17, {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000}, in.data(), lattice.data(),
      out.data()};
  ASSERT_EQ(SetLut8Tag(h, l), 1);
  // 48 bytes of header and matrix, 3 * 256 = 768 of input tables, 4913 * 4 = 19652 of lattice and
  // 4 * 256 = 1024 of output tables add up to 21492.
  EXPECT_EQ(FindTag(ProfileOf(h), Sig("A2B0")).size, 21492u);
  // The close must come before the reopening below: the file is complete only once the created
  // profile has been closed.
  ASSERT_EQ(CloseProfile(h), 1);

  ProfileHandle r = OpenProfile(kModeFile, path.c_str(), 0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(LoadProfileTags(r, 0x101), 1);
  Lut8Record got{};
  ASSERT_EQ(GetLut8Tag(r, Sig("A2B0"), &got), 1);
  EXPECT_EQ(got.output_tables[4 * 256 - 1], 0xA5);
  EXPECT_EQ(0, std::memcmp(got.lattice, lattice.data(), lattice.size()));
  EXPECT_EQ(got.matrix[4], 0x10000);
}

TEST_F(TagAccessorsTest, Lut16WriterLaysOutEntryCountsAndTables) {
  ProfileHandle h = CreateProfile(nullptr);
  // The three tables use separate number ranges (1 up, 1000 up, 2000 up) and differ in length, so
  // the last entry of each shows both that it was copied whole and that it landed in its own
  // place.
  std::vector<uint16_t> in(2 * 4), lattice(9 * 3), out(3 * 5);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint16_t>(i + 1);
  for (size_t i = 0; i < lattice.size(); ++i) lattice[i] = static_cast<uint16_t>(1000 + i);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint16_t>(2000 + i);
  Lut16Record l{2, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, 5, in.data(), lattice.data(), out.data()};
  ASSERT_EQ(SetLut16Tag(h, l), 1);
  EXPECT_EQ(FindTag(ProfileOf(h), Sig("A2B0")).size, 52u + 2 * (8 + 27 + 15));
  Lut16Record r{};
  ASSERT_EQ(GetLut16Tag(h, Sig("A2B0"), &r), 1);
  EXPECT_EQ(r.input_entries, 4);
  EXPECT_EQ(r.output_entries, 5);
  EXPECT_EQ(r.matrix[8], 9);
  EXPECT_EQ(r.input_tables[7], 8);
  EXPECT_EQ(r.lattice[26], 1026);
  EXPECT_EQ(r.output_tables[14], 2014);
  // Tables the counts call for must be given.
  l.lattice = nullptr;
  // The counts are still those of the good record, so 27 lattice entries are called for and none
  // are given. That is error 11, distinct from the 12 of a profile that takes no writes.
  EXPECT_EQ(SetLut16Tag(h, l), 0);
  EXPECT_EQ(GetStoreError(), 11u);
}

TEST_F(TagAccessorsTest, HeaderWriterTakesOnlyItsFields) {
  ProfileHandle h = CreateProfile(nullptr);
  // A copy, not a reference: GetProfileHeader points at the live header, which the write below
  // changes.
  const ProfileHeader before = *GetProfileHeader(h);
  ProfileHeader rec;
  // Fills each field with a recognisable value, so a 32-bit field taken from the record reads
  // 0x11111111 and one that the writer must keep to itself would show the same mark if it leaked
  // through.
  std::memset(&rec, 0x11, sizeof(rec));
  rec.cmm = 0;      // zero: the profile keeps its own
  rec.date[0] = 0;  // year zero: the creation date stays
  rec.device_class = kClassLink;
  ASSERT_EQ(SetProfileHeader(h, rec), 1);
  const ProfileHeader& after = *GetProfileHeader(h);
  EXPECT_EQ(after.cmm, before.cmm);
  EXPECT_EQ(0, std::memcmp(after.date, before.date, sizeof(after.date)));
  EXPECT_EQ(after.device_class, kClassLink);
  EXPECT_EQ(after.color_space, 0x11111111u);
  EXPECT_EQ(after.platform, 0x11111111u);
  EXPECT_EQ(after.intent, 0x11111111u);
  EXPECT_EQ(after.creator, 0x11111111u);
  EXPECT_EQ(after.words[3], 0x11111111u);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.version, before.version);
  EXPECT_EQ(after.magic, before.magic);
  EXPECT_EQ(0, std::memcmp(after.illuminant, before.illuminant, sizeof(after.illuminant)));
  for (uint8_t b : after.reserved) EXPECT_EQ(b, 0);
  // The same two fields with nonzero values are now taken, which shows that zero alone was what
  // held them back.
  rec.date[0] = 1999;
  rec.cmm = Sig("NVRA");
  ASSERT_EQ(SetProfileHeader(h, rec), 1);
  EXPECT_EQ(GetProfileHeader(h)->date[0], 1999);
  EXPECT_EQ(GetProfileHeader(h)->cmm, Sig("NVRA"));
}

TEST_F(TagAccessorsTest, EveryWriterReportsAllocationFailure) {
  ProfileHandle h = CreateProfile(nullptr);
  const uint16_t entries[3] = {1, 2, 3};
  const uint8_t table8[256 * 3 + 8 * 3 + 256 * 3] = {};
  const uint16_t table16[256 * 3 + 8 * 3 + 256 * 3] = {};
  const Lut8Record l8{3, 3, 2, {}, table8, table8, table8};
  const Lut16Record l16{3, 3, 2, {}, 256, 256, table16, table16, table16};
  // The records and arguments are valid, so a failed allocation is the only thing that can make a
  // writer fail, and the error expected is the store's memory code.
  const std::function<bool()> writers[] = {
      [&] { return SetLut8Tag(h, l8) == 1; },
      [&] { return SetLut16Tag(h, l16) == 1; },
      [&] {
        return SetCurveTag(h, Sig("rTRC"), CurveRecord{3, entries}) == 1;
      },
      [&] { return SetXYZTag(h, Sig("wtpt"), 1, 2, 3) == 1; },
      [&] { return SetDescriptionTag(h, "desc") == 1; },
      [&] { return SetCopyrightTag(h, "cprt") == 1; },
      [&] { return SetSequenceTag(h, 0) == 1; },
  };
  for (size_t i = 0; i < std::size(writers); ++i) {
    // Onto a new node (block and node), then in place (block only). Both LUT writers write A2B0,
    // so the second finds its node already there.
    EXPECT_EQ(testkit::RunThroughAllocationFailures(writers[i], StoreCode()), i == 1 ? 1u : 2u)
        << i;
    EXPECT_EQ(testkit::RunThroughAllocationFailures(writers[i], StoreCode()), 1u) << i;
  }
  // Seven writers leave six tags, because the two LUT writers share A2B0.
  EXPECT_EQ(ProfileOf(h)->tag_count, 6u);
}

// Truncation is toward zero, not down: -0.00001 in S1.15 is about -0.33 and gives 0, where
// flooring would give 0xFFFF. Likewise 2.2 * 256 = 563.2 gives 0x0233. Values outside a format's
// range stop at its nearest end instead of wrapping, and NaN becomes 0.
TEST(FixedPointTest, ConversionsTruncateAndClamp) {
  struct Case16 {
    double x;
    uint32_t format;
    uint16_t want;
  };
  const Case16 c16[] = {
      {2.2, kFormatU8Fixed8, 0x0233},      {1.8, kFormatU8Fixed8, 0x01CC},
      {256.0, kFormatU8Fixed8, 0xFFFF},    {-0.5, kFormatU8Fixed8, 0},
      {-1.5, kFormatS8Fixed8, 0xFE80},     {128.0, kFormatS8Fixed8, 0x7FFF},
      {-128.0, kFormatS8Fixed8, 0x8000},   {-129.0, kFormatS8Fixed8, 0x8000},
      {0.5, kFormatS1Fixed15, 0x4000},     {1.0, kFormatS1Fixed15, 0x7FFF},
      {-1.0, kFormatS1Fixed15, 0x8000},    {-0.00001, kFormatS1Fixed15, 0},
      {0.5, kFormatU0Fixed16, 0x8000},     {1.0, kFormatU0Fixed16, 0xFFFF},
      {0.999984, kFormatU0Fixed16, 65534}, {1.0, 0x10105, 0xFFFF},
      {std::nan(""), kFormatU8Fixed8, 0},
  };
  for (const Case16& c : c16) EXPECT_EQ(ToFixed16(c.x, c.format), c.want) << c.x << " " << c.format;
  struct Case32 {
    double x;
    uint32_t format;
    uint32_t want;
  };
  // 0.9642 * 65536 is about 63189.8 and must give 63189 (0xF6D5), where rounding would give
  // 0xF6D6. -0.0013 comes to about -85.2 and gives -85, stored as the two's complement 0xFFFFFFAB.
  const Case32 c32[] = {
      {1.0, kFormatS15Fixed16, 0x00010000u},
      {-32768.5, kFormatS15Fixed16, 0x80000000u},
      {-32768.0, kFormatS15Fixed16, 0x80000000u},
      {32768.0, kFormatS15Fixed16, 0x7FFFFFFFu},
      {0.9642, kFormatS15Fixed16, 0x0000F6D5u},
      {0.8249, kFormatS15Fixed16, 0x0000D32Cu},
      {-0.0013, kFormatS15Fixed16, 0xFFFFFFABu},
      {0.9505, kFormatS15Fixed16, 0x0000F353u},
      {1.0891, kFormatS15Fixed16, 0x000116CFu},
      {65536.0, kFormatU16Fixed16, 0xFFFFFFFFu},
      {1.5, kFormatU16Fixed16, 0x00018000u},
      {-1.0, kFormatU16Fixed16, 0},
      {0.5, kFormatS0Fixed31, 0x40000000u},
      {-1.0, kFormatS0Fixed31, 0x80000000u},
      {1.0, kFormatS0Fixed31, 0x7FFFFFFFu},
      {0.5, kFormatU0Fixed32, 0x80000000u},
      {0.9999999998, kFormatU0Fixed32, 0xFFFFFFFFu},
      {1.0, kFormatU0Fixed32, 0xFFFFFFFFu},
      {1.0, 0x10200, 0xFFFFFFFFu},
  };
  for (const Case32& c : c32) EXPECT_EQ(ToFixed32(c.x, c.format), c.want) << c.x << " " << c.format;
}

}  // namespace
}  // namespace novra
