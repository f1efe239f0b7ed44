/*
 * Exercises the readers for pipeline, tone curve, text and number array tags through a whole
 * profile held in memory. OpenWith builds a profile around one tag, opens it and loads its tags; a
 * reader then fills a record from the handle, and the test closes the handle. Refusal happens at
 * two levels: a tag shorter than its fixed fields fails the load, while bad counts and offsets
 * inside a long enough tag pass the load and fail in the reader. The reason is read from
 * GetStoreError after the failing call.
 */
#include "profile/v4_tags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "profile/tag_codecs.h"
#include "tests/profile/store_test_env.h"

namespace novra {
namespace {

using testkit::Bytes;
using testkit::GetBE32;
using testkit::IccBuilder;
using testkit::PipelineContents;
using testkit::ProfileImage;
using testkit::PutBE16;
using testkit::PutBE32;

using V4TagsTest = StoreTest;

// Pipelines of both directions are stored under this one signature, and the reader reports the
// direction from the type inside the tag.
constexpr uint32_t kA2B0 = Sig("A2B0");

// A profile carrying one tag as A2B0, opened with every tag loaded; null when the load refuses.
ProfileHandle OpenWith(uint32_t signature, const Bytes& tag, uint32_t* load_error = nullptr) {
  // The vector is static and is not cleared, so images pile up for the whole run.
  static std::vector<ProfileImage> kept;  // images outlive their handles within a test
  kept.push_back(IccBuilder().Version(0x04300000).Tag(signature, tag).Build());
  ProfileHandle h = OpenProfile(kModeMemory, kept.back().data(), kept.back().size());
  EXPECT_NE(h, nullptr);
  if (LoadProfileTags(h, -1) != 1) {
    // The error is fetched before CloseProfile, so that closing can't replace the reason the load
    // gave.
    if (load_error != nullptr) *load_error = GetStoreError();
    CloseProfile(h);
    return nullptr;
  }
  return h;
}

// A 4-input, 3-output device-to-PCS pipeline with every element but the matrix set.
PipelineContents CmykToLab() {
  PipelineContents p;
  p.in = 4;
  p.out = 3;
  p.a = testkit::IdentityCurves(4);
  p.b = testkit::IdentityCurves(3, true);
  // The four grid sizes differ, so a reader that mixed up the channel order would show. They give
  // 2 x 3 x 4 x 5 = 120 lattice points, or 360 values with three outputs.
  p.grid = {2, 3, 4, 5};
  return p;
}

TEST_F(V4TagsTest, PipelineReaderTakesEveryElementCombination) {
  struct Case {
    const char* what;
    PipelineContents p;
  };
  std::vector<Case> cases;
  {
    PipelineContents p;
    p.b = testkit::IdentityCurves(3);
    cases.push_back({"mAB B only", p});
    p.a_to_b = false;
    cases.push_back({"mBA B only", p});
  }
  {
    PipelineContents p;
    p.b = testkit::IdentityCurves(3, true);
    p.m = testkit::IdentityCurves(3);
    p.matrix = true;
    cases.push_back({"mAB M, matrix, B", p});
    p.a_to_b = false;
    cases.push_back({"mBA B, matrix, M", p});
  }
  cases.push_back({"mAB A, CLUT, B with per-channel grids", CmykToLab()});
  {
    PipelineContents p = CmykToLab();
    p.precision = 1;
    p.m = testkit::IdentityCurves(3);
    p.matrix = true;
    cases.push_back({"mAB all five, 8-bit lattice", p});
  }
  {
    PipelineContents p;
    p.a_to_b = false;
    p.in = 3;
    p.out = 4;
    p.b = testkit::IdentityCurves(3);
    p.matrix = true;
    p.m = testkit::IdentityCurves(3, true);
    p.grid = {3, 2, 5};
    // The four curves have different lengths: 12 bytes plus 5 parameters is 32, two samples make
    // 16, 7 parameters make 40. A reader can find each curve only by measuring the one before it.
    p.a = {testkit::ParaTagData(3, {2.4, 0.9, 0.1, 0.08, 0.04}), testkit::CurveTagData({0, 65535}),
           testkit::ParaTagData(4, {2.2, 1, 0, 0.5, 0.1, 0.01, 0.02}), testkit::GammaTagData(1.8)};
    cases.push_back({"mBA all five, mixed curve types", p});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileHandle h = OpenWith(kA2B0, PipelineTagData(c.p));
    ASSERT_NE(h, nullptr);
    PipelineRecord r;
    ASSERT_EQ(GetPipelineTag(h, kA2B0, &r), 1) << GetStoreError();
    EXPECT_EQ(r.type, c.p.a_to_b ? kTypeLutAtoB : kTypeLutBtoA);
    EXPECT_EQ(r.input_channels, c.p.in);
    EXPECT_EQ(r.output_channels, c.p.out);
    EXPECT_EQ(r.has_a, !c.p.a.empty());
    EXPECT_EQ(r.has_m, !c.p.m.empty());
    EXPECT_EQ(r.has_matrix, c.p.matrix);
    EXPECT_EQ(r.has_clut, !c.p.grid.empty());
    for (size_t k = 0; k < c.p.grid.size(); ++k) EXPECT_EQ(r.grid[k], c.p.grid[k]);
    if (r.has_clut) {
      // Precision belongs to the lattice, so it is compared only when there is one.
      EXPECT_EQ(r.precision, c.p.precision);
    }
    if (c.p.matrix) {
      // Entry 4 is the middle of the 3 x 3 part; 0x10000 is 1.0 with 16 fraction bits.
      EXPECT_EQ(r.matrix[4], 0x10000);
    }
    // Curves keep their own types, in channel order.
    const std::vector<Bytes>& a = c.p.a;
    for (size_t k = 0; k < a.size(); ++k) EXPECT_EQ(r.a[k].type, GetBE32(a[k], 0));
    // Only the mixed case starts its A curves with a parametric one, so this picks it out. Its
    // last curve is a plain gamma, held as a single entry with 8 fraction bits: 1.8 x 256 = 460.8,
    // rounded to 461, or 0x01CD.
    if (!a.empty() && GetBE32(a[0], 0) == kTypeParametric) {
      EXPECT_EQ(r.a[0].para.function, 3);
      EXPECT_EQ(r.a[0].para.param_count, 5u);
      EXPECT_EQ(r.a[3].count, 1u);
      EXPECT_EQ(ToneCurveEntry(r.a[3], 0), 0x01CD);
    }
    CloseProfile(h);
  }
}

// Damage to a well-formed pipeline, with the offsets of its elements at hand.
struct Damage {
  const char* what;
  PipelineContents base;
  std::function<void(Bytes&)> damage;
};

uint32_t Field(const Bytes& b, size_t at) { return GetBE32(b, at); }

// The damage is done to the finished big-endian tag. Bytes 8 and 9 hold the channel counts; the
// 32-bit offsets of the B curves, matrix, M curves, lattice and A curves follow at 12, 16, 20, 24
// and 28. In the lattice, 16 grid bytes come before the precision byte. Each case breaks one rule,
// so a refusal can be tied to it.
TEST_F(V4TagsTest, PipelineReaderRefusesEveryCountAndOffsetPastTheTag) {
  PipelineContents full = CmykToLab();
  // The B curves here are parametric, so 8 bytes into one lies its function type. In b_only they
  // are sampled, and the same place holds a 32-bit entry count. The cases below rely on that
  // difference. With a count of 0x7FFFFFFF, two bytes an entry plus the 12 bytes in front would
  // wrap to 10 in 32 bits.
  full.m = testkit::IdentityCurves(3);
  full.matrix = true;
  PipelineContents b_only;
  b_only.b = testkit::IdentityCurves(3);
  const Damage cases[] = {
      {"no input channels", full, [](Bytes& b) { b[8] = 0; }},
      {"16 output channels", full, [](Bytes& b) { b[9] = 16; }},
      {"inputs and outputs differ without a lattice", b_only, [](Bytes& b) { b[9] = 4; }},
      {"no B curves", full, [](Bytes& b) { PutBE32(b, 12, 0); }},
      {"B curves inside the fixed fields", full, [](Bytes& b) { PutBE32(b, 12, 16); }},
      {"B curves past the end", full,
       [](Bytes& b) { PutBE32(b, 12, static_cast<uint32_t>(b.size())); }},
      {"B curve count past the end", b_only,
       [](Bytes& b) { PutBE32(b, Field(b, 12) + 8, 0x7FFFFFFF); }},
      {"B curve of an unknown type", b_only,
       [](Bytes& b) { PutBE32(b, Field(b, 12), Sig("sf32")); }},
      {"para function type 5", full, [](Bytes& b) { PutBE16(b, Field(b, 12) + 8, 5); }},
      {"matrix past the end", full,
       [](Bytes& b) { PutBE32(b, 16, static_cast<uint32_t>(b.size() - 40)); }},
      {"M curves without matrix", full, [](Bytes& b) { PutBE32(b, 16, 0); }},
      {"A curves without lattice", full, [](Bytes& b) { PutBE32(b, 24, 0); }},
      {"lattice without A curves", full, [](Bytes& b) { PutBE32(b, 28, 0); }},
      {"A curves past the end", full,
       [](Bytes& b) { PutBE32(b, 28, static_cast<uint32_t>(b.size() - 4)); }},
      {"grid of one point", full, [](Bytes& b) { b[Field(b, 24) + 2] = 1; }},
      {"grid of no points", full, [](Bytes& b) { b[Field(b, 24)] = 0; }},
      {"precision 3", full, [](Bytes& b) { b[Field(b, 24) + 16] = 3; }},
      {"lattice values past the end", full, [](Bytes& b) { b[Field(b, 24) + 3] = 6; }},
      {"grid product past 32 bits", full,
       [](Bytes& b) {
         // 255 to the fourth power is 4228250625, which still fits in 32 bits; the three outputs
         // then take the product past 4294967296. A size check done in 32 bits would wrap at that
         // step.
         for (int k = 0; k < 4; ++k) b[Field(b, 24) + k] = 255;
       }},
      {"lattice header past the end", full,
       [](Bytes& b) { PutBE32(b, 24, static_cast<uint32_t>(b.size() - 8)); }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes tag = PipelineTagData(c.base);
    c.damage(tag);
    uint32_t load_error = 0;
    ProfileHandle h = OpenWith(kA2B0, tag, &load_error);
    // The load has to succeed, since the point is that the reader itself finds the damage.
    ASSERT_NE(h, nullptr) << "load refused with " << load_error;
    PipelineRecord r;
    // A marker no case would produce: the reader may fill the record only once the whole tag has
    // passed.
    r.input_channels = 77;
    // Clearing the error first ensures that the code checked below comes from this read and not
    // from an earlier case.
    ResetStoreErrorForTest();
    EXPECT_EQ(GetPipelineTag(h, kA2B0, &r), 0);
    EXPECT_EQ(GetStoreError(), kStoreMalformed);
    EXPECT_EQ(r.input_channels, 77) << "the record is left as it was";
    CloseProfile(h);
  }
}

// The load judges a tag by the type in its first bytes, not by its signature, so all four can sit
// under A2B0. A pipeline needs 32 bytes, 8 for type and reserved, 4 for channels and 20 for
// offsets; these two have 28 and 31. The others end at 12 bytes, before any parameter and before
// the record size.
TEST_F(V4TagsTest, TagsShorterThanTheirFixedFieldsAreRefusedAtLoad) {
  const Bytes short_tags[] = {
      testkit::RawTagData(Sig("mAB "), Bytes(20, 0)),
      testkit::RawTagData(Sig("mBA "), Bytes(23, 0)),
      testkit::RawTagData(Sig("para"), {0, 0, 0, 0}),
      testkit::RawTagData(Sig("mluc"), {0, 0, 0, 0}),
  };
  for (const Bytes& tag : short_tags) {
    uint32_t load_error = 0;
    EXPECT_EQ(OpenWith(kA2B0, tag, &load_error), nullptr) << GetBE32(tag, 0);
    EXPECT_EQ(load_error, kStoreMalformed);
  }
}

TEST_F(V4TagsTest, ToneCurveReaderTakesBothTypesAndChecksParameterCounts) {
  const uint32_t kTrc = Sig("rTRC");
  const std::vector<double> seven = {2.4, 0.9, 0.1, 0.08, 0.04, 0.01, 0.02};
  for (uint16_t function = 0; function < 5; ++function) {
    // The number of parameters depends on the function type; type 3, for example, takes 5, so the
    // first 5 of the seven values are written.
    const uint32_t n = ParametricParamCount(function);
    const std::vector<double> params(seven.begin(), seven.begin() + n);
    ProfileHandle h = OpenWith(kTrc, testkit::ParaTagData(function, params));
    ASSERT_NE(h, nullptr);
    ToneCurve c;
    ASSERT_EQ(GetToneCurveTag(h, kTrc, &c), 1) << function;
    EXPECT_EQ(c.type, kTypeParametric);
    EXPECT_EQ(c.para.function, function);
    EXPECT_EQ(c.para.param_count, n);
    // The last parameter is the one checked, as it shows that the reader went through the full
    // count.
    EXPECT_EQ(c.para.params[n - 1], testkit::ToS15(seven[n - 1]));
    CloseProfile(h);
    // One parameter fewer than the type needs reaches past the tag.
    if (n > 1) {
      // A single-parameter function is left out because dropping its only parameter leaves a
      // 12-byte tag, which the load already refuses, and there would be no handle to read from.
      h = OpenWith(kTrc, testkit::ParaTagData(function, {params.begin(), params.end() - 1}));
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(GetToneCurveTag(h, kTrc, &c), 0) << function;
      EXPECT_EQ(GetStoreError(), kStoreMalformed);
      CloseProfile(h);
    }
  }
  // Seven parameters are as many as any accepted type takes, so the refusal is due to the function
  // type and not to a lack of data.
  ProfileHandle h = OpenWith(kTrc, testkit::ParaTagData(5, seven));
  ToneCurve c;
  EXPECT_EQ(GetToneCurveTag(h, kTrc, &c), 0);
  EXPECT_EQ(GetStoreError(), kStoreMalformed);
  CloseProfile(h);
  // Sampled curves come through the same reader, in native order.
  h = OpenWith(kTrc, testkit::CurveTagData({0, 0x1234, 65535}));
  ASSERT_EQ(GetToneCurveTag(h, kTrc, &c), 1);
  EXPECT_EQ(c.type, kTypeCurve);
  EXPECT_EQ(c.count, 3u);
  EXPECT_EQ(ToneCurveEntry(c, 1), 0x1234);
  CloseProfile(h);
  // A well-formed tag of another type gets its own error, distinct from the one for damaged
  // content.
  h = OpenWith(kTrc, testkit::XYZTagData(1, 2, 3));
  EXPECT_EQ(GetToneCurveTag(h, kTrc, &c), 0);
  EXPECT_EQ(GetStoreError(), kStoreTagWrongType);
  CloseProfile(h);
}

TEST_F(V4TagsTest, TextReaderPrefersEnglishAndRefusesRecordsPastTheTag) {
  const uint32_t kDesc = Sig("desc");
  struct Case {
    const char* what;
    Bytes tag;
    const char* text;  // null: refused with 5
  };
  // In this type the record count is at byte 8, the record size at 12, and the first record at 16.
  // A record is 12 bytes: language and country, text length, text offset.
  Bytes count_past = testkit::MlucTagData({{"enUS", "abc"}});
  PutBE32(count_past, 8, 1000);
  Bytes small_records = testkit::MlucTagData({{"enUS", "abc"}});
  PutBE32(small_records, 12, 8);
  Bytes text_past = testkit::MlucTagData({{"deDE", "x"}, {"enUS", "abc"}});
  // The offset field is 8 bytes into the first record. Every record is checked, even one whose
  // text would not be chosen.
  PutBE32(text_past, 16 + 8, 4000);  // the German record, not the one shown
  // With one record the text starts at 16 + 12 = 28. Its two 16-bit units are overwritten with
  // 0xD83D and 0xDE00, which together stand for U+1F600 and come out as four UTF-8 bytes.
  Bytes surrogates = testkit::MlucTagData({{"enUS", "ab"}});
  PutBE16(surrogates, 28 + 0, 0xD83D);
  PutBE16(surrogates, 28 + 2, 0xDE00);
  const Case cases[] = {
      {"English among others", testkit::MlucTagData({{"deDE", "Farbe"}, {"enUS", "Colour"}}),
       "Colour"},
      {"no English: the first", testkit::MlucTagData({{"frFR", "Caf\xC3\xA9"}, {"deDE", "x"}}),
       "Caf\xC3\xA9"},
      {"no records", testkit::MlucTagData({}), ""},
      {"a surrogate pair", surrogates, "\xF0\x9F\x98\x80"},
      {"version-2 description", testkit::DescTagData("plain"), "plain"},
      {"text", testkit::TextTagData("copyright"), "copyright"},
      {"record count past the tag", count_past, nullptr},
      {"records shorter than 12 bytes", small_records, nullptr},
      {"a record's text past the tag", text_past, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileHandle h = OpenWith(kDesc, c.tag);
    ASSERT_NE(h, nullptr);
    char text[64] = "untouched";
    size_t length = 99;
    const int32_t ok = GetTextOfTag(h, kDesc, text, sizeof text, &length);
    if (c.text == nullptr) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(GetStoreError(), kStoreMalformed);
    } else {
      ASSERT_EQ(ok, 1);
      EXPECT_STREQ(text, c.text);
      // The length counts UTF-8 bytes without the terminator, so a tag with no records succeeds
      // with length 0.
      EXPECT_EQ(length, std::strlen(c.text));
    }
    CloseProfile(h);
  }
  // A small buffer cuts before a character that does not fit whole.
  ProfileHandle h = OpenWith(kDesc, testkit::MlucTagData({{"enUS", "ab\xC3\xA9"}}));
  // Three bytes are free beside the terminator. After "ab" one is left, but the accented letter
  // needs two, so it is dropped whole; the length reports the 2 bytes written, not the 4 of the
  // full text.
  char small[4];
  size_t length = 0;
  ASSERT_EQ(GetTextOfTag(h, kDesc, small, sizeof small, &length), 1);
  EXPECT_STREQ(small, "ab");
  EXPECT_EQ(length, 2u);
  CloseProfile(h);
}

TEST_F(V4TagsTest, S15ArrayReaderChecksTheCountAgainstTheTag) {
  const uint32_t kChad = Sig("chad");
  const std::vector<double> bradford = {1.0479,  0.0229,  -0.0502, 0.0296, 0.9904,
                                        -0.0171, -0.0092, 0.0151,  0.7519};
  ProfileHandle h = OpenWith(kChad, testkit::Sf32TagData(bradford));
  int32_t m[9] = {};
  ASSERT_EQ(GetS15ArrayTag(h, kChad, m, 9), 1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], testkit::ToS15(bradford[i])) << i;
  CloseProfile(h);
  // Eight values make 32 bytes of data where nine need 36. The reader refuses the request instead
  // of filling part of the array, which the fives below would reveal at the first entry.
  h = OpenWith(kChad, testkit::Sf32TagData({bradford.begin(), bradford.end() - 1}));
  int32_t untouched[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_EQ(GetS15ArrayTag(h, kChad, untouched, 9), 0);
  EXPECT_EQ(GetStoreError(), kStoreMalformed);
  EXPECT_EQ(untouched[0], 5);
  CloseProfile(h);
}

}  // namespace
}  // namespace novra
