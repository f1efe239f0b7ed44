// PX2CreatePrintTransform: the print record's refusals, the bytes of PX2CreateTransform whenever
// the record asks for nothing, the options handed to the builders unchanged, the kinds the types
// give when the options need a lattice, and black-point compensation on an installed printer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/system_profiles.h"
#include "transform/lattice_sampler.h"
#include "transform/print_options.h"

namespace novra {
namespace {

using testkit::LutContents;
using testkit::ProfileImage;

constexpr uint32_t kSize = sizeof(PX2PrintOptions);

PX2PrintOptions Print(uint32_t bpc, uint32_t preserve, uint32_t ink) {
  return PX2PrintOptions{kSize, bpc, preserve, ink};
}

ProfileImage CmykPrinter() {
  LutContents a2b, b2a;
  a2b.in = 4;
  a2b.out = 3;
  a2b.grid = 5;
  b2a.in = 3;
  b2a.out = 4;
  b2a.grid = 9;
  return testkit::LutPrinter(kSpaceCMYK, kSpaceLab, a2b, b2a).Build();
}

ProfileImage Link(uint32_t from, uint32_t to, uint8_t in, uint8_t out) {
  LutContents lut;
  lut.in = in;
  lut.out = out;
  lut.grid = 9;
  return testkit::DeviceLink(from, to, lut).Build();
}

// A display whose tone curves lift its black to an eighth of the light: compensating it moves
// the black, which no matrix can do.
ProfileImage LiftedBlackDisplay() {
  testkit::IccBuilder lifted = testkit::MatrixTrcDisplay();
  for (const uint32_t tag : {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")}) {
    lifted.ReplaceTag(tag, testkit::CurveTagData({8192, 65535}));
  }
  return lifted.Build();
}

// A print record followed by what a later version might add behind it.
struct LongerRecord {
  PX2PrintOptions known;
  uint32_t later[4];
};

class PrintTransformTest : public testkit::ProfileTestBase {
 protected:
  struct Outcome {
    std::vector<uint8_t> bytes;  // empty: no transform
    int32_t kind = -1;
    uint32_t error = 0;
  };

  // The record and last error of one creation, the transform deleted again. The last error is
  // set to 4 first, so a success that leaves it alone is told from one that clears it.
  static Outcome Run(const std::vector<ProfileHandle>& p, const std::vector<int32_t>& intents,
                     int32_t type, const PX2PrintOptions* print, bool plain_export = false) {
    SetLastError(4);
    const auto n = static_cast<uint32_t>(p.size());
    const auto ni = static_cast<int32_t>(intents.size());
    PX2Handle h =
        plain_export
            ? PX2CreateTransform(p.data(), n, intents.data(), ni, nullptr, 0, type)
            : PX2CreatePrintTransform(p.data(), n, intents.data(), ni, nullptr, 0, type, print);
    Outcome o;
    o.error = PX2GetLastError();
    if (h != nullptr) {
      o.bytes = testkit::RecordBytes(HandleRecordOf(h)->record);
      o.kind = HandleRecordOf(h)->kind_code;
      PX2DeleteTransform(h);
    }
    return o;
  }
};

// ---- Refusals ----

// The record's own fields are refused with 11 before anything is allocated: a size this version
// cannot read, a value it does not know, a junction the sequence lacks.
TEST_F(PrintTransformTest, FieldsAreRefusedBeforeAnythingIsAllocated) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build(), printer = CmykPrinter();
  const ProfileImage cmyk_link = Link(kSpaceCMYK, kSpaceCMYK, 4, 4);
  const std::vector<ProfileHandle> pair = {Open(display), Open(printer)};
  const std::vector<ProfileHandle> press = {Open(printer), Open(printer)};
  const std::vector<ProfileHandle> proof = {pair[0], pair[1], Open(display)};
  const std::vector<ProfileHandle> alone = {Open(cmyk_link)};
  LongerRecord tail{Print(0, 0, 0), {0, 0, 0, 0}};
  tail.known.size = sizeof(LongerRecord);
  tail.later[3] = 1;
  struct Case {
    const char* name;
    const std::vector<ProfileHandle>* sequence;
    const PX2PrintOptions* print;
  };
  const PX2PrintOptions sizes[] = {
      {0, 0, 0, 0}, {kSize - 1, 1, 0, 0}, {257, 0, 0, 0}, {0xFFFFFFFFu, 0, 0, 0}};
  const PX2PrintOptions values[] = {Print(0, 3, 0),  Print(0, 0xFFFFFFFFu, 0), Print(0, 0, 1),
                                    Print(0, 0, 99), Print(0, 0, 401),         Print(0, 0, ~0u)};
  const PX2PrintOptions junctions[] = {Print(2, 0, 0), Print(1u << 31, 0, 0), Print(4, 0, 0),
                                       Print(1, 0, 0)};
  const Case cases[] = {
      {"size 0 (a record left zeroed)", &pair, &sizes[0]},
      {"size one short", &pair, &sizes[1]},
      {"size past 256", &pair, &sizes[2]},
      {"size 2^32 - 1", &pair, &sizes[3]},
      {"a later field set", &pair, &tail.known},
      {"black preservation 3", &press, &values[0]},
      {"black preservation 2^32 - 1", &press, &values[1]},
      {"ink limit 1", &pair, &values[2]},
      {"ink limit 99", &pair, &values[3]},
      {"ink limit 401", &pair, &values[4]},
      {"ink limit 2^32 - 1", &pair, &values[5]},
      {"junction 1 of a pair", &pair, &junctions[0]},
      {"junction 31 of a pair", &pair, &junctions[1]},
      {"junction 2 of a proof", &proof, &junctions[2]},
      {"junction 0 of a lone link", &alone, &junctions[3]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t allocations = alloc_test::TotalAllocations();
    const std::vector<int32_t> intents(c.sequence->size(), 1);
    const Outcome o = Run(*c.sequence, intents, PX2_TYPE_16BIT, c.print);
    EXPECT_TRUE(o.bytes.empty());
    EXPECT_EQ(o.error, 11u);
    EXPECT_EQ(alloc_test::TotalAllocations(), allocations);
  }
  // The arrays are judged first, as PX2CreateTransform judges them, whatever the record holds.
  const int32_t intent = 1;
  ResetLastError();
  EXPECT_EQ(PX2CreatePrintTransform(nullptr, 2, &intent, 1, nullptr, 0, 1, &sizes[0]), nullptr);
  EXPECT_EQ(PX2GetLastError(), 11u);
  // Beside them, what is taken: the same fields at their edges, and a longer record whose later
  // fields are all 0.
  tail.later[3] = 0;
  const PX2PrintOptions taken[] = {Print(1, 0, 100), Print(1, 0, 400), Print(3, 0, 0)};
  EXPECT_FALSE(Run(pair, {1, 1}, 1, &taken[0]).bytes.empty());
  EXPECT_FALSE(Run(pair, {1, 1}, 1, &taken[1]).bytes.empty());
  EXPECT_FALSE(Run(proof, {1, 1, 1}, 1, &taken[2]).bytes.empty());
  EXPECT_FALSE(Run(pair, {1, 1}, 1, &tail.known).bytes.empty());
}

// What the options ask of the sequence's ends: CMYK to CMYK for black preservation, a CMYK
// output for an ink limit. A device link ends in its output space; a lone profile in its PCS.
TEST_F(PrintTransformTest, SpacesAreJudgedAtTheSequencesEnds) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build(), printer = CmykPrinter();
  const ProfileImage cmyk_link = Link(kSpaceCMYK, kSpaceCMYK, 4, 4);
  const ProfileImage rgb_link = Link(kSpaceRGB, kSpaceCMYK, 3, 4);
  const ProfileHandle d = Open(display), p = Open(printer);
  const ProfileHandle k = Open(cmyk_link), r = Open(rgb_link);
  const PX2PrintOptions k_only = Print(0, PX2_PRESERVE_K_ONLY, 0);
  const PX2PrintOptions k_plane = Print(0, PX2_PRESERVE_K_PLANE, 0);
  const PX2PrintOptions ink = Print(0, 0, 240);
  const PX2PrintOptions no_limit = Print(0, 0, 400);
  struct Case {
    const char* name;
    std::vector<ProfileHandle> sequence;
    const PX2PrintOptions* print;
    bool taken;
  };
  const Case cases[] = {
      {"K only, printer to printer", {p, p}, &k_only, true},
      {"K plane, printer to printer", {p, p}, &k_plane, true},
      {"K only, printer through a display to a printer", {p, d, p}, &k_only, true},
      {"K only, a CMYK link alone", {k}, &k_only, true},
      {"K only, display to printer", {d, p}, &k_only, false},
      {"K plane, printer to display", {p, d}, &k_plane, false},
      {"K only, an RGB to CMYK link alone", {r}, &k_only, false},
      {"K only, a printer alone (ends in Lab)", {p}, &k_only, false},
      {"ink limit, display to printer", {d, p}, &ink, true},
      {"ink limit, an RGB to CMYK link alone", {r}, &ink, true},
      {"ink limit, printer to display", {p, d}, &ink, false},
      {"ink limit, a proof onto a display", {d, p, d}, &ink, false},
      {"ink limit, a printer alone", {p}, &ink, false},
      {"ink limit 400, display to display", {d, d}, &no_limit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> intents(c.sequence.size(), 0);
    const Outcome o = Run(c.sequence, intents, PX2_TYPE_16BIT, c.print);
    EXPECT_EQ(!o.bytes.empty(), c.taken) << "error " << o.error;
    if (!c.taken) {
      EXPECT_EQ(o.error, 11u);
      EXPECT_EQ(RegisteredTransformCount(), 0u);
    }
  }
}

// ---- Nothing asked, today's answers ----

// A null record, a zeroed one of this size and a longer zeroed one give PX2CreateTransform's
// answer for every type: the same record byte for byte, or the same refusal, and the same last
// error either way.
TEST_F(PrintTransformTest, AskingNothingGivesPlainCreationsAnswers) {
  const ProfileImage display = testkit::MatrixTrcDisplay(2.2).Build();
  const ProfileImage display18 = testkit::MatrixTrcDisplay(1.8).Build();
  const ProfileImage printer = CmykPrinter(), rgb_link = Link(kSpaceRGB, kSpaceCMYK, 3, 4);
  const ProfileHandle d = Open(display), d18 = Open(display18), p = Open(printer);
  const ProfileHandle r = Open(rgb_link);
  LongerRecord longer{Print(0, 0, 0), {0, 0, 0, 0}};
  longer.known.size = sizeof(LongerRecord);
  const PX2PrintOptions zero = Print(0, 0, 0);
  const PX2PrintOptions* records[] = {nullptr, &zero, &longer.known};
  struct Case {
    const char* name;
    std::vector<ProfileHandle> sequence;
    std::vector<int32_t> intents;
  };
  const Case cases[] = {
      {"matrix pair", {d18, d}, {1, 1}},
      {"display to printer", {d, p}, {0, 0}},
      {"printer to printer", {p, p}, {1, 1}},
      {"proof", {d, p, d}, {0, 1, 1}},
      {"link alone", {r}, {0}},
      {"display alone", {d}, {0}},
      {"intent 7 (refused, yet built)", {d, p}, {7, 7}},
  };
  for (const Case& c : cases) {
    for (int32_t type = -1; type <= 6; ++type) {
      SCOPED_TRACE(std::string(c.name) + ", type " + std::to_string(type));
      const Outcome plain = Run(c.sequence, c.intents, type, nullptr, true);
      for (const PX2PrintOptions* print : records) {
        const Outcome o = Run(c.sequence, c.intents, type, print);
        EXPECT_EQ(o.bytes, plain.bytes);
        EXPECT_EQ(o.error, plain.error);
      }
    }
  }
}

// ---- Options reach the builders ----

// Each option arrives at the lattice builders as the internal options with the same meaning: the
// export's record is the builder's, at both widths and through the automatic and lattice types.
TEST_F(PrintTransformTest, OptionsReachTheLatticeBuildersUnchanged) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build(), printer = CmykPrinter();
  const ProfileHandle d = Open(display), p = Open(printer);
  struct Case {
    const char* name;
    std::vector<ProfileHandle> sequence;
    PX2PrintOptions asked;
    PrintOptions internal;
  };
  const Case cases[] = {
      {"compensation", {d, p}, Print(1, 0, 0), {1, BlackPreservation::kNone, 0}},
      {"compensation on the second junction",
       {d, p, p},
       Print(2, 0, 0),
       {2, BlackPreservation::kNone, 0}},
      {"K only", {p, p}, Print(0, PX2_PRESERVE_K_ONLY, 0), {0, BlackPreservation::kKOnly, 0}},
      {"K plane", {p, p}, Print(0, PX2_PRESERVE_K_PLANE, 0), {0, BlackPreservation::kKPlane, 0}},
      {"ink limit 240", {d, p}, Print(0, 0, 240), {0, BlackPreservation::kNone, 240}},
      {"ink limit 400", {d, p}, Print(0, 0, 400), {0, BlackPreservation::kNone, 400}},
      {"all three",
       {p, p},
       Print(1, PX2_PRESERVE_K_PLANE, 300),
       {1, BlackPreservation::kKPlane, 300}},
  };
  for (const Case& c : cases) {
    const std::vector<int32_t> intents(c.sequence.size(), 1);
    const std::vector<uint32_t> options(c.sequence.size() - 1, ConnectAuto);
    const auto n = static_cast<uint32_t>(c.sequence.size());
    for (int32_t type :
         {PX2_TYPE_8BIT, PX2_TYPE_16BIT, PX2_TYPE_LATTICE_8BIT, PX2_TYPE_LATTICE_16BIT}) {
      SCOPED_TRACE(std::string(c.name) + ", type " + std::to_string(type));
      const bool eight = type == PX2_TYPE_8BIT || type == PX2_TYPE_LATTICE_8BIT;
      RecordPtr direct = eight ? BuildLattice8(c.sequence.data(), intents.data(), options.data(), n,
                                               c.internal, &err)
                               : BuildLattice16(c.sequence.data(), intents.data(), options.data(),
                                                n, c.internal, &err);
      ASSERT_NE(direct, nullptr) << err;
      const Outcome o = Run(c.sequence, intents, type, &c.asked);
      EXPECT_EQ(o.bytes, testkit::RecordBytes(direct.get()));
    }
  }
}

// A compensation that moves the black has an offset no matrix holds: the automatic types build a
// lattice, the matrix-only types have nothing usable. Matrix/TRC profiles whose blacks are both 0
// keep their matrix-shaper, byte for byte.
TEST_F(PrintTransformTest, CompensationThatMovesTheBlackTakesTheLattice) {
  const ProfileImage lifted = LiftedBlackDisplay(), display = testkit::MatrixTrcDisplay().Build();
  const ProfileImage display18 = testkit::MatrixTrcDisplay(1.8).Build();
  const ProfileHandle l = Open(lifted), d = Open(display), d18 = Open(display18);
  const PX2PrintOptions bpc = Print(1, 0, 0);
  struct Case {
    int32_t type;
    int32_t lifted_kind;  // -1: refused with 12
    int32_t plain_kind;
  };
  const Case cases[] = {
      {PX2_TYPE_8BIT, kKindCodeLattice8, kKindCodeMatrix8},
      {PX2_TYPE_16BIT, kKindCodeLattice16, kKindCodeMatrix16},
      {PX2_TYPE_LATTICE_8BIT, kKindCodeLattice8, kKindCodeLattice8},
      {PX2_TYPE_LATTICE_16BIT, kKindCodeLattice16, kKindCodeLattice16},
      {PX2_TYPE_MATRIX_SHAPER_8BIT, -1, kKindCodeMatrix8},
      {PX2_TYPE_MATRIX_SHAPER_16BIT, -1, kKindCodeMatrix16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    const Outcome moved = Run({l, d}, {1, 1}, c.type, &bpc);
    EXPECT_EQ(moved.kind, c.lifted_kind);
    if (c.lifted_kind < 0) {
      EXPECT_EQ(moved.error, 12u);
    } else {
      EXPECT_NE(moved.bytes, Run({l, d}, {1, 1}, c.type, nullptr).bytes);
    }
    const Outcome kept = Run({d18, d}, {1, 1}, c.type, &bpc);
    EXPECT_EQ(kept.kind, c.plain_kind);
    EXPECT_EQ(kept.bytes, Run({d18, d}, {1, 1}, c.type, nullptr).bytes);
  }
}

// Memory running out at any allocation of a compensated creation fails it with 1 and leaves
// nothing registered, or (where an allocation only serves a test, like the matrix-shaper test on
// a sequence that has no matrix-shaper anyway) gives the very transform. The profiles stay open,
// their tags loaded by a first build, so that every attempt reaches the sampler.
TEST_F(PrintTransformTest, EveryAllocationFailureIsClean) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build(), printer = CmykPrinter();
  const std::vector<ProfileHandle> p = {Open(display), Open(printer)};
  const PX2PrintOptions print = Print(1, 0, 0);
  const Outcome whole = Run(p, {1, 1}, PX2_TYPE_8BIT, &print);
  const uint64_t before = alloc_test::TotalAllocations();
  ASSERT_FALSE(Run(p, {1, 1}, PX2_TYPE_8BIT, &print).bytes.empty());
  const uint64_t needed = alloc_test::TotalAllocations() - before;
  ASSERT_GT(needed, 10u);
  int failed = 0;
  for (uint64_t n = 1; n <= needed; ++n) {
    alloc_test::FailNthAllocation(n);
    const Outcome o = Run(p, {1, 1}, PX2_TYPE_8BIT, &print);
    alloc_test::FailNthAllocation(0);
    if (o.bytes.empty()) {
      ++failed;
      EXPECT_EQ(o.error, 1u) << "allocation " << n;
      EXPECT_EQ(RegisteredTransformCount(), 0u) << "allocation " << n;
    } else {
      EXPECT_EQ(o.bytes, whole.bytes) << "allocation " << n;
    }
  }
  EXPECT_GT(failed, 10);
}

// ---- On an installed printer ----

// sRGB into Ghostscript's default_cmyk.icc at relative colorimetric: without compensation the ten
// darkest greys print with one K, as one level; compensated through the export, each grey up
// prints with less black ink (16-bit: by at least an 8-bit step each; the 8-bit lattice, rounded
// to 8 bits, may give two neighbours one K, but spans the same range).
TEST_F(PrintTransformTest, CompensationSeparatesTheDarkestGreys) {
  const std::string srgb = testkit::FindSystemProfilePath("srgb.icc");
  const std::string cmyk = testkit::FindSystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "Ghostscript's profiles not installed";
  ProfileHandle p[2] = {PX2OpenICCProfile(PX2_MODE_FILE, srgb.c_str(), 0),
                        PX2OpenICCProfile(PX2_MODE_FILE, cmyk.c_str(), 0)};
  ASSERT_TRUE(p[0] && p[1]);
  const int32_t intent = PX2_INTENT_RELATIVE_COLORIMETRIC;
  const PX2PrintOptions bpc = Print(1, 0, 0);
  for (bool eight : {false, true}) {
    SCOPED_TRACE(eight ? "8-bit" : "16-bit");
    const int32_t type = eight ? PX2_TYPE_8BIT : PX2_TYPE_16BIT;
    PX2Handle with = PX2CreatePrintTransform(p, 2, &intent, 1, nullptr, 0, type, &bpc);
    PX2Handle without = PX2CreatePrintTransform(p, 2, &intent, 1, nullptr, 0, type, nullptr);
    ASSERT_TRUE(with && without);
    // K of each grey 0 to 9 (of 255), in 16-bit units.
    auto blacks = [eight](PX2Handle h) {
      std::vector<int> k;
      for (int g = 0; g < 10; ++g) {
        if (eight) {
          const uint8_t in[3] = {uint8_t(g), uint8_t(g), uint8_t(g)};
          uint8_t out[4];
          EXPECT_EQ(PX2TranslateColors8(h, in, 1, out), 1);
          k.push_back(out[3] * 257);
        } else {
          const uint16_t in[3] = {uint16_t(g * 257), uint16_t(g * 257), uint16_t(g * 257)};
          uint16_t out[4];
          EXPECT_EQ(PX2TranslateColors16(h, in, 1, out), 1);
          k.push_back(out[3]);
        }
      }
      return k;
    };
    const std::vector<int> compensated = blacks(with), plain = blacks(without);
    for (int g = 1; g < 10; ++g) {
      EXPECT_EQ(plain[g], plain[0]) << "grey " << g << ": the failure compensation removes";
      if (eight) {
        EXPECT_LE(compensated[g], compensated[g - 1]) << "grey " << g;
      } else {
        EXPECT_LE(compensated[g], compensated[g - 1] - 200) << "grey " << g;
      }
    }
    EXPECT_LE(compensated[9], compensated[0] - 8 * 257);
    PX2DeleteTransform(with);
    PX2DeleteTransform(without);
  }
  for (ProfileHandle q : p) PX2CloseProfile(q);
}

}  // namespace
}  // namespace novra
