/*
 * Checks the table of tag types and the code that leans on it: conversion from file order to
 * native order, the shared curve decoder, each type's smallest size and reader, and which types a
 * model's tag may carry. Tags are built in big-endian file order and, where needed, passed through
 * ConvertTag first, as loading would do. The decoder takes a view with a size and an order flag,
 * so the same curve can be read as a converted tag or as raw bytes nested in a pipeline. Nothing
 * here opens a profile.
 */
#include "profile/tag_types.h"

#include <gtest/gtest.h>

#include <cstring>

#include "profile/tone_curve.h"
#include "tests/support/icc_builder.h"

namespace novra {
namespace {

using testkit::Bytes;

// The tag as the store holds it once loaded: its own type's conversion into native order.
Bytes Native(const Bytes& file) {
  Bytes out(file.size(), 0);
  // The type is read from the file's first four bytes, since it decides how the rest is converted.
  // The output has the same length as the input.
  ConvertTag(file.data(), out.data(), LoadBE32(file.data()), static_cast<uint32_t>(file.size()));
  return out;
}

TEST(TagTypesTest, OneDecoderReadsACurveInEitherOrder) {
  // Covers an empty curve, a single gamma, a table, and parametric functions with 1, 5 and 7
  // parameters, so both the entry loop and the parameter loop below have something to compare.
  const Bytes kCurves[] = {
      testkit::CurveTagData({}),
      testkit::GammaTagData(2.2),
      testkit::CurveTagData({0x0000, 0x1234, 0xABCD}),
      testkit::ParaTagData(0, {2.4}),
      testkit::ParaTagData(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}),
      testkit::ParaTagData(4, {2.2, 0.9, 0.1, 0.5, 0.03, -0.01, 0.02}),
  };
  for (const Bytes& file : kCurves) {
    const Bytes native = Native(file);
    // The same tag placed 20 bytes into a pipeline, in file order.
    Bytes nested(20, 0);
    nested.insert(nested.end(), file.begin(), file.end());
    ToneCurve own, inside;
    uint64_t own_next = 0, inside_next = 0;
    ASSERT_TRUE(DecodeCurve({native.data(), native.size(), false}, 0, &own, &own_next));
    ASSERT_TRUE(DecodeCurve({nested.data(), nested.size(), true}, 20, &inside, &inside_next));
    EXPECT_EQ(own.type, LoadBE32(file.data()));
    EXPECT_EQ(inside.type, own.type);
    // The next offset counts from the start of the view, not of the curve, so the nested one is
    // larger by exactly 20.
    EXPECT_EQ(inside_next, 20 + own_next);
    // Curves inside a pipeline start on four-byte boundaries. A table of three entries ends at 12
    // + 6 = 18, so the offset handed on has to be rounded up, to 20.
    EXPECT_EQ(own_next % 4, 0u);
    ASSERT_EQ(inside.count, own.count);
    for (uint32_t k = 0; k < own.count; ++k) {
      EXPECT_EQ(ToneCurveEntry(inside, k), ToneCurveEntry(own, k)) << k;
      // Compares with the file's own big-endian bytes as well, since two decodes that were wrong
      // in the same way would still agree with each other.
      EXPECT_EQ(ToneCurveEntry(own, k), testkit::GetBE16(file, 12 + 2 * k)) << k;
    }
    EXPECT_EQ(inside.para.function, own.para.function);
    ASSERT_EQ(inside.para.param_count, own.para.param_count);
    for (uint32_t i = 0; i < own.para.param_count; ++i) {
      EXPECT_EQ(inside.para.params[i], own.para.params[i]) << i;
      // Parameters are signed, so the cast compares bit patterns; the -0.01 of function 4 depends
      // on it.
      EXPECT_EQ(static_cast<uint32_t>(own.para.params[i]), testkit::GetBE32(file, 12 + 4 * i));
    }
  }
}

TEST(TagTypesTest, CurvesThatDoNotFitTheirViewAreRefused) {
  // The size is separate from the length of the bytes, so a curve can be cut by its view while the
  // buffer stays whole. Two entries need 12 + 2 * 2 = 16 bytes and function 3 needs 12 + 5 * 4 =
  // 32; each is tried at that size and one byte less.
  struct Case {
    const char* name;
    Bytes file;
    uint64_t size;  // what the view admits of it
    bool ok;
  };
  Bytes unknown_function = testkit::ParaTagData(0, {1.0});
  // The function number is the 16-bit field at byte 8. 5 is the first value past the defined
  // functions 0 to 4, and the decoder must refuse it because it cannot know how many parameters
  // follow.
  testkit::PutBE16(unknown_function, 8, 5);
  const Case kCases[] = {
      {"two entries whole", testkit::CurveTagData({1, 2}), 16, true},
      {"two entries, one byte short", testkit::CurveTagData({1, 2}), 15, false},
      {"count field cut", testkit::CurveTagData({}), 11, false},
      {"function 3 whole", testkit::ParaTagData(3, {1, 1, 0, 0, 0}), 32, true},
      {"function 3, last parameter cut", testkit::ParaTagData(3, {1, 1, 0, 0, 0}), 31, false},
      {"function 5", unknown_function, 16, false},
      {"another type", testkit::XYZTagData(1, 2, 3), 20, false},
  };
  for (const Case& c : kCases) {
    ToneCurve out;
    // A marker that no case would produce, so any write to the output before a refusal shows up.
    out.count = 77;
    for (const bool file_order : {true, false}) {
      const Bytes bytes = file_order ? c.file : Native(c.file);
      // The null last argument shows that a caller with no use for the next offset may leave it
      // out.
      EXPECT_EQ(DecodeCurve({bytes.data(), c.size, file_order}, 0, &out, nullptr), c.ok) << c.name;
      if (!c.ok) {
        EXPECT_EQ(out.count, 77u) << c.name << ": a refusal leaves the output alone";
      }
    }
  }
}

TEST(TagTypesTest, RowsGroupTheTypesTheirDecodersRead) {
  struct Case {
    uint32_t type;
    uint32_t min_size;
    TagReader reader;
    bool file_order;
  };
  // The smallest size covers a type's fixed part: 8 + 12 = 20 for one XYZ number, 8 + 4 = 12 for a
  // curve's count. A reader of kNone does not mean there is no row: the sequence and signature
  // types have none, yet still ask for 12 bytes rather than the 8 of an unknown type.
  constexpr Case kCases[] = {
      {kTypeXYZ, 20, TagReader::kXYZ, false},
      {kTypeCurve, 12, TagReader::kCurve, false},
      {kTypeParametric, 16, TagReader::kCurve, false},
      {kTypeLut8, 48, TagReader::kLut8, false},
      {kTypeLut16, 52, TagReader::kLut16, false},
      {kTypeLutAtoB, 32, TagReader::kPipeline, true},
      {kTypeLutBtoA, 32, TagReader::kPipeline, true},
      {kTypeDesc, 12, TagReader::kText, false},
      {kTypeMultiText, 16, TagReader::kText, true},
      {kTypeText, 8, TagReader::kText, false},
      {kTypeS15Array, 8, TagReader::kS15Array, false},
      {kTypeSequence, 12, TagReader::kNone, false},
      {kTypeSignature, 12, TagReader::kNone, false},
      {Sig("zzzz"), 8, TagReader::kNone, false},  // no row: opaque bytes
  };
  for (const Case& c : kCases) {
    const TagType& row = TagTypeRow(c.type);
    EXPECT_EQ(row.min_size, c.min_size) << std::hex << c.type;
    EXPECT_EQ(MinimumTagSize(c.type), c.min_size) << std::hex << c.type;
    EXPECT_EQ(row.reader, c.reader) << std::hex << c.type;
    EXPECT_EQ(row.file_order, c.file_order) << std::hex << c.type;
  }
  // A type kept in file order converts as opaque bytes: nothing after the prefix moves.
  Bytes pipeline = testkit::RawTagData(kTypeLutAtoB, Bytes(24, 0));
  // Gives the bytes after the prefix distinct values, since a swap among equal bytes would go
  // unnoticed.
  for (size_t i = 8; i < pipeline.size(); ++i) pipeline[i] = static_cast<uint8_t>(i);
  const Bytes native = Native(pipeline);
  // The first 8 bytes are left out because the prefix may be converted even when the body is kept
  // as it was.
  EXPECT_EQ(0, std::memcmp(native.data() + 8, pipeline.data() + 8, pipeline.size() - 8));
}

// Direction matters: the AtoB type belongs to A2B tags and the BtoA type to B2A tags, never
// crossed. The colour channels' curves may be parametric, but iTRC takes only a sampled curve.
TEST(TagTypesTest, ModelTagsCarryTheTypesTheirModelsRead) {
  struct Case {
    const char* tag;
    uint32_t type;
    bool ok;
  };
  const Case kCases[] = {
      {"A2B0", kTypeLut8, true},       {"A2B0", kTypeLut16, true},
      {"A2B0", kTypeLutAtoB, true},    {"A2B0", kTypeLutBtoA, false},
      {"B2A2", kTypeLutBtoA, true},    {"B2A0", kTypeLutAtoB, false},
      {"rXYZ", kTypeXYZ, true},        {"bXYZ", kTypeCurve, false},
      {"wtpt", kTypeXYZ, true},        {"rTRC", kTypeCurve, true},
      {"gTRC", kTypeParametric, true}, {"bTRC", kTypeXYZ, false},
      {"iTRC", kTypeCurve, true},      {"iTRC", kTypeParametric, false},
      {"desc", kTypeDesc, false},  // not a model's tag
  };
  for (const Case& c : kCases) {
    // The four characters are read as a big-endian number, which makes the literal equal to the
    // signature on any host.
    const uint32_t tag = LoadBE32(reinterpret_cast<const uint8_t*>(c.tag));
    EXPECT_EQ(TagMayCarry(tag, c.type), c.ok) << c.tag << " " << std::hex << c.type;
  }
}

}  // namespace
}  // namespace novra
