/*
 * Checks how transform records, lattices and matrix-shapers of 16-bit and 8-bit width, become the
 * mft2 and mft1 tables of an ICC device link. The first tests call RecordToLut16 and RecordToLut8
 * directly and compare the tables with the record's own curve and lattice regions. The next ones
 * export a link and read its bytes by offset, so that a mistake shared by writer and reader cannot
 * cancel out. The last ones save through PX2SaveTransformToIcc on a registered handle, where the
 * return value, the last error and the files left on disk are what counts.
 */
#include "storage/device_link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "tests/storage/storage_records.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/reset_state.h"
#include "tests/support/scratch_files.h"

namespace novra {
namespace {

using testkit::FilledLattice16;
using testkit::FilledLattice8;
using testkit::FilledMatrix;

// Spreads a 12-bit index over the 16-bit range by repeating its top four bits at the bottom, so
// both ends are met exactly: 1 gives 16, 256 gives 0x1001 and 4095 gives 65535, where a plain
// shift would stop at 65520.
constexpr uint32_t X12(uint32_t k) { return (k << 4) | (k >> 8); }

// Input curves hold 16-bit values in both widths of record. Only their length differs: 65536
// entries per channel in a 16-bit record, 256 in an 8-bit one.
const uint16_t* In16(const TransformRecord* r) {
  return RegionAt<uint16_t>(r, r->inputCurvesOffset);
}

class DeviceLinkTest : public testkit::ProfileTestBase {
 protected:
  // Moves the record into a handle, since the PX2 exports take handles and not records. The
  // caller's pointer is given up here.
  static PX2Handle Register(RecordPtr r) {
    return RegisterTransform(MakeHandleRecord(std::move(r)));
  }
};

// Indices 0, 4 and 8 are the diagonal of the 3×3 matrix, and 0x10000 is 1.0 in 16.16 fixed point.
void ExpectIdentityMatrix(const int32_t* m) {
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], i % 4 == 0 ? 0x10000 : 0) << i;
}

TEST_F(DeviceLinkTest, Lattice16ToMft2SamplesCurvesAtSpreadIndices) {
  RecordPtr r = FilledLattice16(3, 4, LayoutBothCurves, 9);
  OwnedLut16 t;
  ASSERT_EQ(RecordToLut16(r.get(), &t), kErrNone);
  EXPECT_EQ(t.lut.input_channels, 3);
  EXPECT_EQ(t.lut.output_channels, 4);
  EXPECT_EQ(t.lut.grid_points, 17);
  EXPECT_EQ(t.lut.input_entries, 4096);
  EXPECT_EQ(t.lut.output_entries, 4096);
  ExpectIdentityMatrix(t.lut.matrix);
  // 4913 is 17³ nodes, times four channels of two bytes: a 16-bit lattice must pass through
  // unchanged.
  EXPECT_EQ(std::memcmp(t.lut.lattice, RegionAt<uint16_t>(r.get(), r->tableOffset), 4913 * 4 * 2),
            0);
  const uint16_t* in = In16(r.get());
  const uint16_t* out = RegionAt<uint16_t>(r.get(), r->outputCurvesOffset);
  for (uint32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(t.lut.input_tables[c * 4096 + 0], in[c * 65536 + 0]);
    EXPECT_EQ(t.lut.input_tables[c * 4096 + 1], in[c * 65536 + 0x10]);
    // Entry 256 tells the spread from a plain shift, which would read 0x1000 here. Entries 0 and 1
    // are the same under both.
    EXPECT_EQ(t.lut.input_tables[c * 4096 + 256], in[c * 65536 + 0x1001]);
    EXPECT_EQ(t.lut.input_tables[c * 4096 + 4095], in[c * 65536 + 65535]);
  }
  for (uint32_t c = 0; c < 4; ++c) {
    for (uint32_t k = 0; k < 4096; ++k) {
      ASSERT_EQ(t.lut.output_tables[c * 4096 + k], out[c * 65536 + X12(k)]) << c << " " << k;
    }
  }
  // A second record built from the same arguments serves as the untouched copy, and the comparison
  // spans totalSize, so a write to any region shows.
  EXPECT_EQ(std::memcmp(r.get(), FilledLattice16(3, 4, LayoutBothCurves, 9).get(), r->totalSize), 0)
      << "the record is only read";
}

TEST_F(DeviceLinkTest, Lattice8ToMft2WidensByOutputSpace) {
  struct Case {
    uint32_t output_space;
    uint32_t factor;
  };
  // The lattice bytes are the same in both cases and only the output space changes the factor.
  // With 257 a byte of 255 becomes 65535; with 256 it becomes 65280, which is how the 16-bit Lab
  // encoding of mft2 writes full scale.
  for (const Case c : {Case{kSpaceCMYK, 257}, Case{kSpaceLab, 256}}) {
    RecordPtr r = FilledLattice8(3, 4);
    r->outputSpace = c.output_space;
    OwnedLut16 t;
    ASSERT_EQ(RecordToLut16(r.get(), &t), kErrNone);
    EXPECT_EQ(t.lut.input_entries, 256);
    EXPECT_EQ(t.lut.output_entries, 4096);
    const uint8_t* lattice = RegionAt<uint8_t>(r.get(), r->tableOffset);
    for (uint32_t i = 0; i < 4913 * 4; ++i) {
      ASSERT_EQ(t.lut.lattice[i], lattice[i] * c.factor) << i;
    }
    // The curves already have 256 entries of 16 bits, so they are copied without resampling or
    // widening.
    EXPECT_EQ(std::memcmp(t.lut.input_tables, In16(r.get()), 3 * 256 * 2), 0);
    const uint8_t* out = RegionAt<uint8_t>(r.get(), r->outputCurvesOffset);
    // An 8-bit record's output curves have 4096 byte entries per channel, as many as the mft2
    // table, so the index maps one to one and only the value is widened.
    for (uint32_t i = 0; i < 4 * 4096; ++i) {
      ASSERT_EQ(t.lut.output_tables[i], out[i] * 257u) << i;  // output codes always × 257
    }
  }
}

TEST_F(DeviceLinkTest, Lattice8ToMft1TakesHighBytesAndSpreadOutputIndex) {
  RecordPtr r = FilledLattice8(3, 4);
  OwnedLut8 t;
  ASSERT_EQ(RecordToLut8(r.get(), &t), kErrNone);
  EXPECT_EQ(t.lut.grid_points, 17);
  ExpectIdentityMatrix(t.lut.matrix);
  const uint16_t* in = In16(r.get());
  // The high byte is taken without rounding: 0x12FF gives 0x12.
  for (uint32_t i = 0; i < 3 * 256; ++i) ASSERT_EQ(t.lut.input_tables[i], in[i] >> 8) << i;
  EXPECT_EQ(std::memcmp(t.lut.lattice, RegionAt<uint8_t>(r.get(), r->tableOffset), 4913 * 4), 0);
  const uint8_t* out = RegionAt<uint8_t>(r.get(), r->outputCurvesOffset);
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(t.lut.output_tables[c * 256 + 0], out[c * 4096 + 0]);
    EXPECT_EQ(t.lut.output_tables[c * 256 + 1], out[c * 4096 + 16]);
    // The 8-bit index is spread over 12 bits by repeating its top four bits: 128 gives 0x800 + 8 =
    // 0x808, and 255 gives 4095, the last entry of the curve.
    EXPECT_EQ(t.lut.output_tables[c * 256 + 128], out[c * 4096 + 0x808]);
    EXPECT_EQ(t.lut.output_tables[c * 256 + 255], out[c * 4096 + 4095]);
  }
}

// Records read back from a stored image may lack curve regions: the tables are the identities.
TEST_F(DeviceLinkTest, MissingCurveRegionsBecomeIdentityTables) {
  RecordPtr wide = FilledLattice16(3, 3, LayoutNoCurves);
  OwnedLut16 t16;
  ASSERT_EQ(RecordToLut16(wide.get(), &t16), kErrNone);
  for (uint32_t k : {0u, 1u, 2048u, 4095u}) {
    // An identity curve sampled at the spread index holds that index as its value, so 1 gives 16
    // and 2048 gives 0x8008. The offsets pick the third input channel and the second output
    // channel, to show that later channels are filled too.
    EXPECT_EQ(t16.lut.input_tables[2 * 4096 + k], X12(k));
    EXPECT_EQ(t16.lut.output_tables[1 * 4096 + k], X12(k));
  }
  EXPECT_EQ(t16.lut.input_tables[4095], 65535);

  // A wl08 image without curves: header and lattice only.
  RecordPtr bare = testkit::BareLattice8();
  OwnedLut16 b16;
  ASSERT_EQ(RecordToLut16(bare.get(), &b16), kErrNone);
  EXPECT_EQ(b16.lut.input_tables[255], 65535);
  // The two identities differ in step because the tables differ in length: 256 input entries rise
  // by 257, while 4096 output entries follow the 12-bit spread. The 16 expected below is no
  // multiple of 257, so the output identity cannot come from widened bytes.
  EXPECT_EQ(b16.lut.input_tables[1], 257);
  EXPECT_EQ(b16.lut.output_tables[4095], 65535);
  EXPECT_EQ(b16.lut.output_tables[1], 16);
  OwnedLut8 b8;
  ASSERT_EQ(RecordToLut8(bare.get(), &b8), kErrNone);
  for (uint32_t j = 0; j < 256; ++j) {
    ASSERT_EQ(b8.lut.input_tables[256 + j], j);
    ASSERT_EQ(b8.lut.output_tables[512 + j], j);
  }
}

// Positions of the 17 lattice nodes on a 16-bit axis. They lie 4096 apart, except that the last is
// held at 65535, because 16 × 4096 = 65536 does not fit in 16 bits.
constexpr int32_t kNode[17] = {0,     4096,  8192,  12288, 16384, 20480, 24576, 28672, 32768,
                               36864, 40960, 45056, 49152, 53248, 57344, 61440, 65535};

// A matrix record has no lattice of its own, so the conversion must evaluate the matrix at every
// node. With the identity matrix each node's value is its own position, which makes the expected
// numbers easy to state.
TEST_F(DeviceLinkTest, MatrixRecordsBecomeSampledLattices) {
  RecordPtr m16 = FilledMatrix(true, testkit::kMatrixIdentity);
  OwnedLut16 t;
  ASSERT_EQ(RecordToLut16(m16.get(), &t), kErrNone);
  EXPECT_EQ(t.lut.input_channels, 3);
  EXPECT_EQ(t.lut.output_channels, 3);
  EXPECT_EQ(t.lut.input_entries, 4096);
  // The identity matrix puts every node at its own position: node (1, 2, 16) is (4096, 8192,
  // 65535).
  const size_t node = (1 * 17 + 2) * 17 + 16;
  // The first channel varies slowest: (1 × 17 + 2) × 17 + 16 is node 339, whose three values start
  // at 1017.
  EXPECT_EQ(t.lut.lattice[node * 3 + 0], 4096);
  EXPECT_EQ(t.lut.lattice[node * 3 + 1], 8192);
  EXPECT_EQ(t.lut.lattice[node * 3 + 2], 65535);
  // The first 17 nodes differ only in the third channel, so its values walk the whole axis.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(t.lut.lattice[i * 3 + 2], kNode[i]);
  EXPECT_EQ(t.lut.input_tables[4096 + 1], In16(m16.get())[65536 + 16]);
  EXPECT_EQ(t.lut.output_tables[2 * 4096 + 4095],
            RegionAt<uint16_t>(m16.get(), m16->outputCurvesOffset)[2 * 65536 + 65535]);

  RecordPtr m8 = FilledMatrix(false, testkit::kMatrixIdentity);
  OwnedLut8 t8;
  ASSERT_EQ(RecordToLut8(m8.get(), &t8), kErrNone);
  // The byte lattice holds the high byte of each node position: 15 gives 240 and the last gives
  // 255, not 256, which would wrap to 0.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(t8.lut.lattice[i * 3 + 2], i < 16 ? 16 * i : 255);
  OwnedLut16 t8w;
  ASSERT_EQ(RecordToLut16(m8.get(), &t8w), kErrNone);
  EXPECT_EQ(t8w.lut.input_entries, 256);
  // A step in the second channel is 17 nodes. The values are exact 16-bit positions although the
  // record is 8-bit: node 1 is 4096, where a widened byte 16 would give 4112.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(t8w.lut.lattice[i * 17 * 3 + 1], kNode[i]);
  EXPECT_EQ(t8w.lut.output_tables[4095],
            RegionAt<uint8_t>(m8.get(), m8->outputCurvesOffset)[4095] * 257);
}

// In the listed cases the answer is the low two bits when the top two bits are 01, and 0
// otherwise. 0x46 is 01 00 01 10 and gives 2; 0x89 is 10 00 10 01 and gives 0 although its low
// bits are 1.
TEST_F(DeviceLinkTest, IntentComesFromTwoStageHistoriesOnly) {
  struct Case {
    uint8_t history;
    uint32_t intent;
  };
  const Case cases[] = {{0x46, 2}, {0x41, 1}, {0x4B, 3}, {0x89, 0}, {0x8B, 0},
                        {0x02, 0}, {0x03, 0}, {0xC7, 0}, {0x00, 0}};
  for (const Case& c : cases) EXPECT_EQ(DeviceLinkIntent(c.history), c.intent) << int{c.history};
}

// The written file read without the store: header fields, tags in their order, the texts.
TEST_F(DeviceLinkTest, WrittenLinkHasItsHeaderTagsAndTexts) {
  RecordPtr r = FilledLattice16(3, 4, LayoutBothCurves, 4);
  r->intentHistory = 0x46;
  OwnedLut16 expected;
  ASSERT_EQ(RecordToLut16(r.get(), &expected), kErrNone);
  const std::string path = testkit::ScratchPath("link_wl16.icc");
  // Removing the output of an earlier run ensures that the bytes read below were written by this
  // call.
  std::remove(path.c_str());
  // The clock is read on both sides of the export, because the header's creation time can only be
  // checked against a range.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(ExportDeviceLink(r.get(), kLutTypeMft2, path.c_str()), kErrNone);
  const std::time_t after = std::time(nullptr);

  const std::vector<uint8_t> f = testkit::ReadFileBytes(path);
  ASSERT_GT(f.size(), 132u);
  // The ICC header is 128 bytes, followed by a four-byte tag count, hence the minimum of 132. All
  // its fields are big-endian, and the first one is the file's own size.
  EXPECT_EQ(LoadBE32(&f[0]), f.size());
  EXPECT_EQ(LoadBE32(&f[4]), Sig("NVRA"));
  EXPECT_EQ(LoadBE32(&f[8]), 0x02200000u);
  EXPECT_EQ(LoadBE32(&f[12]), Sig("link"));
  EXPECT_EQ(LoadBE32(&f[16]), kSpaceRGB);
  EXPECT_EQ(LoadBE32(&f[20]), kSpaceCMYK);
  EXPECT_EQ(LoadBE32(&f[36]), Sig("acsp"));
  EXPECT_EQ(LoadBE32(&f[40]), Sig("MSFT"));
  EXPECT_EQ(LoadBE32(&f[48]), Sig("BRUX"));
  EXPECT_EQ(LoadBE32(&f[64]), 2u) << "latest of two recorded intents";
  // The D50 white point as X, Y, Z in 16.16 fixed point, truncated and not rounded: 0.9642 × 65536
  // is 63189.8, stored as 63189 = 0xF6D5.
  EXPECT_EQ(LoadBE32(&f[68]), 0x0000F6D5u);
  EXPECT_EQ(LoadBE32(&f[72]), 0x00010000u);
  EXPECT_EQ(LoadBE32(&f[76]), 0x0000D32Cu);
  EXPECT_EQ(LoadBE32(&f[80]), Sig("BRUX"));
  std::tm stamp{};
  // The header stores the full year and months from 1, while std::tm counts years from 1900 and
  // months from 0.
  stamp.tm_year = LoadBE16(&f[24]) - 1900;
  stamp.tm_mon = LoadBE16(&f[26]) - 1;
  stamp.tm_mday = LoadBE16(&f[28]);
  stamp.tm_hour = LoadBE16(&f[30]);
  stamp.tm_min = LoadBE16(&f[32]);
  stamp.tm_sec = LoadBE16(&f[34]);
  // A value of -1 lets mktime work out whether daylight saving applies; a fixed 0 could shift the
  // result by an hour in summer.
  stamp.tm_isdst = -1;
  const std::time_t written = std::mktime(&stamp);
  EXPECT_GE(written, before - 1);
  EXPECT_LE(written, after + 1) << "local date and time of the call";

  ASSERT_EQ(LoadBE32(&f[128]), 4u);
  const uint32_t order[4] = {Sig("A2B0"), Sig("cprt"), Sig("desc"), Sig("pseq")};
  const uint32_t types[4] = {Sig("mft2"), Sig("text"), Sig("desc"), Sig("pseq")};
  uint32_t at[4];
  // Each tag table entry takes 12 bytes: signature, offset, size. The extent is asserted before
  // the type is read at that offset, so a bad entry stops the test instead of reading past the
  // buffer.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(LoadBE32(&f[132 + 12 * i]), order[i]) << i;
    at[i] = LoadBE32(&f[136 + 12 * i]);
    ASSERT_LE(at[i] + LoadBE32(&f[140 + 12 * i]), f.size());
    EXPECT_EQ(LoadBE32(&f[at[i]]), types[i]) << i;
  }
  // A2B0: counts, identity matrix, then every table value big-endian in tag order.
  const uint8_t* a = &f[at[0]];
  EXPECT_EQ(a[8], 3);
  EXPECT_EQ(a[9], 4);
  EXPECT_EQ(a[10], 17);
  EXPECT_EQ(LoadBE32(a + 12), 0x10000u);
  EXPECT_EQ(LoadBE32(a + 16), 0u);
  EXPECT_EQ(LoadBE32(a + 44), 0x10000u);
  EXPECT_EQ(LoadBE16(a + 48), 4096);
  EXPECT_EQ(LoadBE16(a + 50), 4096);
  // The pointer runs on through the three loops, so the tables must follow each other without
  // gaps: 24576 bytes of input tables, 39304 of lattice, then 32768 of output tables.
  const uint8_t* v = a + 52;
  for (uint32_t i = 0; i < 3 * 4096; ++i, v += 2)
    ASSERT_EQ(LoadBE16(v), expected.lut.input_tables[i]);
  for (uint32_t i = 0; i < 4913 * 4; ++i, v += 2) ASSERT_EQ(LoadBE16(v), expected.lut.lattice[i]);
  for (uint32_t i = 0; i < 4 * 4096; ++i, v += 2)
    ASSERT_EQ(LoadBE16(v), expected.lut.output_tables[i]);

  // Text starts after the type signature and four reserved bytes, and the string is read up to its
  // terminating zero.
  const std::string copyright(reinterpret_cast<const char*>(&f[at[1] + 8]));
  EXPECT_EQ(copyright, DeviceLinkCopyright());
  EXPECT_FALSE(copyright.empty());
  const uint8_t* d = &f[at[2]];
  EXPECT_EQ(LoadBE32(d + 8), 25u) << "24 characters and the terminating zero";
  EXPECT_EQ(std::memcmp(d + 12, "NOVRA Devicelink Profile", 25), 0);
  EXPECT_EQ(LoadBE32(&f[at[3] + 8]), 0u) << "empty profile sequence";
}

TEST_F(DeviceLinkTest, Mft1LinkCarriesTheByteTables) {
  RecordPtr r = FilledLattice8(3, 4);
  OwnedLut8 expected;
  ASSERT_EQ(RecordToLut8(r.get(), &expected), kErrNone);
  const std::string path = testkit::ScratchPath("link_wl08.icc");
  ASSERT_EQ(ExportDeviceLink(r.get(), kLutTypeMft1, path.c_str()), kErrNone);
  const std::vector<uint8_t> f = testkit::ReadFileBytes(path);
  ASSERT_GT(f.size(), 144u);
  EXPECT_EQ(LoadBE32(&f[64]), 0u) << "one recorded intent";
  const uint32_t at = LoadBE32(&f[136]);
  // The tag is 48 + 768 + 19652 + 1024 = 21492 bytes. An mft1 tag has no entry counts, as its
  // tables always have 256 entries, so the data starts at 48 and not at 52 as in mft2.
  ASSERT_EQ(LoadBE32(&f[140]), 48u + 3 * 256 + 4913 * 4 + 4 * 256);
  ASSERT_LE(at + LoadBE32(&f[140]), f.size());
  EXPECT_EQ(LoadBE32(&f[at]), Sig("mft1"));
  EXPECT_EQ(std::memcmp(&f[at + 48], expected.lut.input_tables, 3 * 256), 0);
  EXPECT_EQ(std::memcmp(&f[at + 48 + 768], expected.lut.lattice, 4913 * 4), 0);
  EXPECT_EQ(std::memcmp(&f[at + 48 + 768 + 4913 * 4], expected.lut.output_tables, 1024), 0);
}

// Saving over an existing file must move the old content to the same path with .bak added, and put
// a complete link in its place.
TEST_F(DeviceLinkTest, ReplacedLinkKeepsFormerFileAsBackup) {
  const std::string path = testkit::ScratchPath("link_backup.icc");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("former", f);
    std::fclose(f);
  }
  PX2Handle h = Register(FilledLattice8(3, 3));
  ASSERT_EQ(PX2SaveTransformToIcc(h, PX2_LUT_MFT2, path.c_str()), 1);
  const std::vector<uint8_t> backup = testkit::ReadFileBytes(path + ".bak");
  EXPECT_EQ(std::string(backup.begin(), backup.end()), "former");
  EXPECT_EQ(LoadBE32(&testkit::ReadFileBytes(path)[36]), Sig("acsp"));
}

// Each case must return 0, set code 11 and create no file. The mft1 cases refuse both 16-bit
// kinds, and the last case is a matrix record whose output space is Lab.
TEST_F(DeviceLinkTest, RefusalsWriteNothing) {
  const int16_t(&id)[9] = testkit::kMatrixIdentity;
  RecordPtr unknown = FilledLattice16(3, 3, LayoutNoCurves);
  unknown->kind = Sig("wx16");
  struct Case {
    const char* name;
    RecordPtr record;
    uint32_t type;
    bool null_path;
    uint32_t code;
  };
  Case cases[] = {
      {"null record", nullptr, kLutTypeMft2, false, 11},
      {"unknown kind", std::move(unknown), kLutTypeMft2, false, 11},
      {"mft1 of a 16-bit lattice", FilledLattice16(3, 4, LayoutBothCurves), kLutTypeMft1, false,
       11},
      {"mft1 of a 16-bit matrix", FilledMatrix(true, id), kLutTypeMft1, false, 11},
      {"other LUT type", FilledLattice8(3, 4), Sig("mAB "), false, 11},
      {"null path", FilledLattice8(3, 4), kLutTypeMft2, true, 11},
      {"matrix between unscalable spaces", FilledMatrix(true, id, kSpaceRGB, kSpaceLab),
       kLutTypeMft2, false, 11},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testkit::ScratchPath("refused.icc");
    // The file must be absent before the save, or the readability check below would find an old
    // one.
    std::remove(path.c_str());
    PX2Handle h = Register(std::move(c.record));
    // Reset after registering, so that the code read below comes from the save alone.
    ResetLastError();
    EXPECT_EQ(PX2SaveTransformToIcc(h, c.type, c.null_path ? nullptr : path.c_str()), 0);
    EXPECT_EQ(PX2GetLastError(), c.code);
    EXPECT_FALSE(testkit::FileReadable(path));
    PX2DeleteTransform(h);
  }
  ResetLastError();
  EXPECT_EQ(PX2SaveTransformToIcc(nullptr, PX2_LUT_MFT2, testkit::ScratchPath("x.icc").c_str()), 0);
  EXPECT_EQ(PX2GetLastError(), 11u);
}

// A directory that does not exist gives code 3, whereas an empty path is refused as a bad argument
// with 11. The same handle serves both saves, so a failed save must leave the transform usable.
TEST_F(DeviceLinkTest, PathInMissingDirectoryIsNoSuchFile) {
  PX2Handle h = Register(FilledLattice8(3, 4));
  const std::string path = testkit::ScratchPath("no-such-dir/link.icc");
  EXPECT_EQ(PX2SaveTransformToIcc(h, PX2_LUT_MFT1, path.c_str()), 0);
  EXPECT_EQ(PX2GetLastError(), 3u);
  ResetLastError();
  EXPECT_EQ(PX2SaveTransformToIcc(h, PX2_LUT_MFT2, ""), 0);
  EXPECT_EQ(PX2GetLastError(), 11u) << "an empty path names no file to create";
}

// Every kind and LUT type through every allocation failure: code 1, nothing left behind.
TEST_F(DeviceLinkTest, AllocationFailuresReportMemory) {
  struct Case {
    const char* name;
    RecordPtr record;
    uint32_t type;
  };
  Case cases[] = {
      {"wl16 mft2", FilledLattice16(3, 4, LayoutBothCurves), kLutTypeMft2},
      {"wl08 mft2", FilledLattice8(3, 4), kLutTypeMft2},
      {"wl08 mft1", FilledLattice8(4, 4), kLutTypeMft1},
      {"wm16 mft2", FilledMatrix(true, testkit::kMatrixMix), kLutTypeMft2},
      {"wm08 mft1", FilledMatrix(false, testkit::kMatrixMix), kLutTypeMft1},
  };
  const std::string path = testkit::ScratchPath("alloc_link.icc");
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    PX2Handle h = Register(std::move(c.record));
    // One handle serves all attempts for a case, so a save that fails halfway must leave the
    // record fit for the next. The callback counts as successful only when the export returns 1.
    const uint64_t failures = testkit::RunThroughAllocationFailures(
        [&] { return PX2SaveTransformToIcc(h, c.type, path.c_str()) == 1; },
        {1, {}, [] { ResetLastError(); }, {}, 100000});
    // A floor on the number of injected failures, so that the case cannot pass with hardly any
    // allocation having been made to fail.
    EXPECT_GE(failures, 5u);
    PX2DeleteTransform(h);
  }
}

}  // namespace
}  // namespace novra
