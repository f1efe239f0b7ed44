/*
 * Checks that converting profile data between big-endian and the host's byte order changes exactly
 * the fields it should. Input from the testkit builders, in file order, goes through ConvertTag or
 * ConvertHeader, and the result is read with Native16 and Native32 and compared with LoadBE16 and
 * LoadBE32 on the source. The same functions serve both directions, so some tests feed a result
 * back in and expect the original bytes. The tests share no state.
 */
#include "profile/tag_codecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "tests/support/icc_builder.h"

namespace novra {
namespace {

using testkit::Bytes;

// memcpy reads in the host's order and needs no alignment, so p may point at any byte offset.
uint32_t Native32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t Native16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Converts into a block prefilled with a marker, so untouched bytes show.
Bytes Convert(const Bytes& src, uint32_t type, uint32_t size, uint8_t fill = 0xEE) {
  // The block takes its length from src, not from size, so a test can pass a smaller size and look
  // at the bytes beyond it.
  Bytes dst(src.size(), fill);
  ConvertTag(src.data(), dst.data(), type, size);
  return dst;
}

TEST(TagCodecsTest, HeaderFieldsBecomeNativeAndReservedBytesZero) {
  Bytes h(128);
  // The values run from 1 to 128 with no zero among them, so zeros in the output from byte 100 on
  // can't be copies of the input.
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i + 1);
  uint8_t out[128];
  std::memset(out, 0xEE, sizeof(out));
  ConvertHeader(h.data(), out);
  EXPECT_EQ(Native32(out + 0), LoadBE32(h.data() + 0));
  EXPECT_EQ(Native32(out + 20), LoadBE32(h.data() + 20));
  // Six 16-bit fields fill bytes 24 to 35; swapping them as 32-bit words would exchange neighbours
  // on a little-endian host.
  for (size_t at = 24; at < 36; at += 2)
    EXPECT_EQ(Native16(out + at), LoadBE16(h.data() + at)) << at;
  for (size_t at = 36; at < 100; at += 4)
    EXPECT_EQ(Native32(out + at), LoadBE32(h.data() + at)) << at;
  for (size_t at = 100; at < 128; ++at) EXPECT_EQ(out[at], 0) << at;
  // Back to big-endian: everything but the reserved bytes returns.
  uint8_t back[128];
  ConvertHeader(out, back);
  EXPECT_EQ(0, std::memcmp(back, h.data(), 100));
}

TEST(TagCodecsTest, CurveEntriesFollowTheSizeNotTheCount) {
  Bytes tag = testkit::CurveTagData({0x1234});
  testkit::PutBE32(tag, 8, 5);  // the count claims five entries; the size holds one
  Bytes out = Convert(tag, kTypeCurve, 14);
  EXPECT_EQ(Native32(out.data()), kTypeCurve);
  EXPECT_EQ(Native32(out.data() + 8), 5u);
  EXPECT_EQ(Native16(out.data() + 12), 0x1234);

  Bytes empty = testkit::CurveTagData({});
  Bytes out0 = Convert(empty, kTypeCurve, 12);
  EXPECT_EQ(Native32(out0.data() + 8), 0u);
  EXPECT_EQ(out0.size(), 12u);
}

TEST(TagCodecsTest, XYZCarriesOnlyTheFirstNumber) {
  Bytes tag = testkit::XYZTagData(1, 2, 3);
  for (int i = 0; i < 3; ++i) testkit::PutBE32(tag, tag.size(), 0x11111111);
  ASSERT_EQ(tag.size(), 32u);
  Bytes native = Convert(tag, kTypeXYZ, 32);
  EXPECT_EQ(Native32(native.data() + 16), 3u);
  // Written back into a cleared image, bytes 20 to 31 stay zero.
  Bytes image(32, 0);
  // From byte 20 on the source holds 0x11 and the native block still has its 0xEE marker, so zeros
  // here show that neither was carried over.
  ConvertTag(native.data(), image.data(), kTypeXYZ, 32);
  EXPECT_EQ(0, std::memcmp(image.data(), tag.data(), 20));
  for (size_t i = 20; i < 32; ++i) EXPECT_EQ(image[i], 0) << i;
}

TEST(TagCodecsTest, TextStopsAtItsZeroOrItsSize) {
  Bytes tag = testkit::RawTagData(kTypeText, {'a', 'b', 0, 'z'});
  Bytes out = Convert(tag, kTypeText, 12);
  EXPECT_EQ(out[8], 'a');
  EXPECT_EQ(out[10], 0);
  EXPECT_EQ(out[11], 0xEE);  // past the terminator nothing is copied
  // The tag is 13 bytes long but the size passed is 11, which leaves room for three letters after
  // the first 8 bytes.
  Bytes unterminated = testkit::RawTagData(kTypeText, {'a', 'b', 'c', 'd', 'e'});
  Bytes out2 = Convert(unterminated, kTypeText, 11);
  EXPECT_EQ(out2[10], 'c');
  EXPECT_EQ(out2[11], 0xEE);  // the size ends the copy
}

TEST(TagCodecsTest, Lut16SwapsEveryValueAfterTheMatrix) {
  testkit::LutContents lut;
  lut.in = 2;
  lut.out = 3;
  lut.grid = 9;
  Bytes tag = testkit::Lut16TagData(lut);
  // Two input tables of 256, 9 x 9 = 81 lattice points of three outputs, three output tables of
  // 256: 512 + 243 + 768 = 1523 values, or 3046 bytes.
  const size_t values = 2 * 256 + 81 * 3 + 3 * 256;
  ASSERT_EQ(tag.size(), 52 + 2 * values);
  Bytes out = Convert(tag, kTypeLut16, static_cast<uint32_t>(tag.size()));
  EXPECT_EQ(out[8], 2);
  EXPECT_EQ(out[9], 3);
  EXPECT_EQ(out[10], 9);
  EXPECT_EQ(Native32(out.data() + 12), 0x10000u);
  EXPECT_EQ(Native16(out.data() + 48), 256);
  for (size_t i = 0; i < values; ++i) {
    ASSERT_EQ(Native16(out.data() + 52 + 2 * i), LoadBE16(tag.data() + 52 + 2 * i)) << i;
  }
}

TEST(TagCodecsTest, EveryTypeIsItsOwnInverse) {
  testkit::LutContents lut;
  const Bytes tags[] = {
      testkit::XYZTagData(-5, 70000, 3),
      testkit::CurveTagData({1, 2, 0xABCD}),
      testkit::DescTagData("hello"),
      testkit::Lut8TagData(lut),
      testkit::Lut16TagData(lut),
      testkit::RawTagData(kTypeSequence, {0, 0, 0, 0}),
      testkit::RawTagData(kTypeSignature, {'a', 'b', 'c', 'd'}),
      testkit::TextTagData("text"),
      testkit::RawTagData(Sig("mluc"), {9, 8, 7, 6, 5}),
  };
  for (const Bytes& tag : tags) {
    const uint32_t type = LoadBE32(tag.data());
    const auto size = static_cast<uint32_t>(tag.size());
    // Type and size are taken from the big-endian tag and reused for the way back, because the
    // native copy holds its type in host order.
    Bytes native = Convert(tag, type, size, 0);
    Bytes back = Convert(native, type, size, 0);
    EXPECT_EQ(back, tag) << std::hex << type;
  }
}

TEST(TagCodecsTest, ShortTagsAreNeverConvertedPastTheirSize) {
  // Sizes below a type's minimum: only the bytes that exist are touched.
  for (uint32_t type : {kTypeXYZ, kTypeCurve, kTypeDesc, kTypeLut8, kTypeLut16, kTypeSequence,
                        kTypeSignature, kTypeText, Sig("zzzz")}) {
    for (uint32_t size = 0; size < MinimumTagSize(type) + 2; ++size) {
      // No source byte is zero, so text finds no terminator before the size ends, and the lut
      // channel and grid bytes, where present, read as 90.
      Bytes src(size, 0x5A), dst(size, 0);
      ConvertTag(src.data(), dst.data(), type, size);  // ASan reports any overrun
    }
  }
  EXPECT_EQ(MinimumTagSize(kTypeLut16), 52u);
  EXPECT_EQ(MinimumTagSize(kTypeLut8), 48u);
  EXPECT_EQ(MinimumTagSize(kTypeXYZ), 20u);
  EXPECT_EQ(MinimumTagSize(Sig("zzzz")), 8u);
}

}  // namespace
}  // namespace novra
