/*
 * Pins down conversions between XYZ and Lab in 16-bit integers and in doubles, together with the
 * cube roots, lightness formulas and scalar encoders around them. The integer paths are tested
 * first against hand-worked triples, then swept or sampled and compared with the double routines,
 * whose results are rescaled to 16-bit codes. The double routines are in turn checked by round
 * trips and against a second cube root. XYZ codes put 1.0 at 0x8000; Lab codes put L* 100 at
 * 0xFF00 and zero a*, b* at 0x8000. The tests share no state and seed their generators with
 * constants, so a failure repeats.
 */
#include "color/pcs_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "base/sig.h"
#include "engine/last_error.h"

namespace novra {
namespace {

struct Triple {
  uint16_t in[3];
  uint16_t out[3];
};

// Entry i is 1024 times the cube root of i, rounded to nearest. The factor keeps the u1.15 scale:
// for i = 32768 the root is 32, and 32 * 1024 = 32768, so 1.0 maps to 1.0.
TEST(CubeRootTableTest, EveryEntryIsTheRoundedScaledCubeRoot) {
  const uint16_t* t = CubeRootTable();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 1024);
  EXPECT_EQ(t[8], 2048);
  EXPECT_EQ(t[1000], 10240);
  EXPECT_EQ(t[32768], 32768);  // 1.0 in u1.15 is its own cube root
  EXPECT_EQ(t[65535], 41285);
  for (int i = 0; i < 65536; ++i) {
    const long double exact = 1024.0L * std::cbrt(static_cast<long double>(i));
    // Half a unit is the largest error rounding to nearest can leave, so a truncated entry or one
    // that is off by one fails here.
    ASSERT_LE(std::fabs(exact - t[i]), 0.5L) << i;
  }
}

TEST(XyzToLab16Test, WorkedValues) {
  // The single-channel rows drive a* and b* far outside their range. With X at 65535 and Y at 0,
  // a* comes to about 561, while the code tops out just under +128, so the output must saturate
  // instead of wrapping.
  constexpr Triple kCases[] = {
      {{0x8000, 0x8000, 0x8000}, {65281, 32768, 32768}},  // white: one code above 0xFF00
      {{0, 0, 0}, {0, 32768, 32768}},
      {{65535, 65535, 65535}, {65535, 32768, 32768}},  // L clamps
      {{65535, 0, 0}, {0, 65535, 32768}},              // a clamps high
      {{0, 65535, 0}, {65535, 0, 65535}},              // a low, b high
      {{0, 0, 65535}, {0, 32768, 0}},                  // b clamps low
  };
  for (const Triple& c : kCases) {
    uint16_t out[3];
    ASSERT_EQ(XyzToLab16(c.in, out), kErrNone);
    EXPECT_EQ(out[0], c.out[0]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    EXPECT_EQ(out[1], c.out[1]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    EXPECT_EQ(out[2], c.out[2]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
  }
}

TEST(XyzToLab16Test, NeutralsHaveZeroChromaAndLightnessRisesAcrossTheKnee) {
  uint16_t previous_l = 0;
  for (uint32_t v = 0; v < 65536; ++v) {
    const uint16_t in[3] = {static_cast<uint16_t>(v), static_cast<uint16_t>(v),
                            static_cast<uint16_t>(v)};
    uint16_t out[3];
    ASSERT_EQ(XyzToLab16(in, out), kErrNone);
    ASSERT_EQ(out[1], 32768) << v;
    ASSERT_EQ(out[2], 32768) << v;
    // Equal neighbours are allowed, since rounding can give two adjacent inputs the same lightness
    // code, but a step down would show as a reversal in a grey ramp.
    ASSERT_GE(out[0], previous_l) << v;
    previous_l = out[0];
  }
  // The two sides of the knee meet within a few codes.
  const uint16_t below[3] = {290, 290, 290}, above[3] = {291, 291, 291};
  // The knee at Y = 0.008856 is 290.19 in u1.15, so 290 is the last code on the linear side and
  // 291 the first on the cube-root side.
  uint16_t lb[3], la[3];
  EXPECT_EQ(XyzToLab16(below, lb), kErrNone);
  EXPECT_EQ(XyzToLab16(above, la), kErrNone);
  // The subtraction is done in int, so a drop would be negative and pass here; the loop above is
  // what rules a drop out.
  EXPECT_LE(la[0] - lb[0], 20);
}

TEST(LabToXyz16Test, WorkedValues) {
  // White returns 32767 and not 32768 because the cube side loses a fraction on the way. In the
  // rows with L code 1000, Y is 1000 * 32768 / (652.8 * 903.29) = 55.57, which is why the rounded
  // Y reads 56 and a truncated neutral channel reads 55.
  constexpr Triple kCases[] = {
      {{0xFF00, 0x8000, 0x8000}, {32767, 32767, 32767}},
      {{0xFFFF, 0x8000, 0x8000}, {33099, 33099, 33099}},
      {{0, 0x8000, 0x8000}, {0, 0, 0}},
      {{5222, 0x8000, 0x8000}, {290, 290, 290}},  // last L on the linear side
      {{5223, 0x8000, 0x8000}, {290, 290, 290}},  // first on the cube side
      {{1000, 0, 0x8000},
       {0, 56, 55}},  // a* -128 would take f(X) below zero; Y rounds, Z truncates
      {{1000, 0x8000, 0xFFFF}, {55, 56, 0}},         // b* +128 likewise for Z
      {{0xFFFF, 0xFFFF, 0}, {65447, 33099, 65535}},  // Z's cube clamps, X just fits
  };
  for (const Triple& c : kCases) {
    uint16_t out[3];
    ASSERT_EQ(LabToXyz16(c.in, out), kErrNone);
    EXPECT_EQ(out[0], c.out[0]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    EXPECT_EQ(out[1], c.out[1]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    EXPECT_EQ(out[2], c.out[2]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
  }
}

TEST(LabToXyz16Test, NeutralGreysStayNeutralForEveryLightness) {
  for (uint32_t l = 0; l < 65536; ++l) {
    const uint16_t in[3] = {static_cast<uint16_t>(l), 0x8000, 0x8000};
    uint16_t out[3];
    ASSERT_EQ(LabToXyz16(in, out), kErrNone);
    ASSERT_EQ(out[0], out[2]) << l;
    if (l > 5222) {
      ASSERT_EQ(out[0], out[1]) << l;  // the same cube for all three
    } else {
      // Y is rounded from L, X and Z truncated from f: they differ by at most one code.
      ASSERT_LE(std::abs(out[0] - out[1]), 1) << l;
      // The linear segment is Y = L* / 903.29, with L* = l / 652.8 and the result scaled to u1.15.
      // At the last linear code, 5222, this gives 290.19 and so 290.
      const double exact = l * 32768.0 / (652.8 * 903.29);
      ASSERT_EQ(out[1], static_cast<uint16_t>(exact + 0.5)) << l;
    }
  }
}

TEST(Lab16ConversionsTest, InPlaceMatchesSeparateBuffers) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    uint16_t src[3];
    for (uint16_t& v : src) v = static_cast<uint16_t>(rng());
    uint16_t sep[3], in_place[3] = {src[0], src[1], src[2]};
    EXPECT_EQ(XyzToLab16(src, sep), kErrNone);
    // Passing one array as both source and destination works only if no input is needed after its
    // slot has been overwritten; each Lab output but L depends on two of the inputs.
    EXPECT_EQ(XyzToLab16(in_place, in_place), kErrNone);
    ASSERT_TRUE(sep[0] == in_place[0] && sep[1] == in_place[1] && sep[2] == in_place[2]) << i;
    // Starts again from the random source, not from the Lab result, so the inverse also sees codes
    // that no real XYZ would produce.
    uint16_t back[3] = {src[0], src[1], src[2]};
    EXPECT_EQ(LabToXyz16(src, sep), kErrNone);
    EXPECT_EQ(LabToXyz16(back, back), kErrNone);
    ASSERT_TRUE(sep[0] == back[0] && sep[1] == back[1] && sep[2] == back[2]) << i;
  }
}

// Lab in the 16-bit encoding, unrounded.
void LabDTo16Scale(const double lab[3], double out[3]) {
  // 652.8 is 0xFF00 / 100, and a*, b* take 256 codes per unit around 0x8000. L* 100 gives 65280
  // and a* -128 gives 0, while a* +128 gives 65536, one past the largest code.
  out[0] = lab[0] * 652.8;
  out[1] = lab[1] * 256.0 + 32768.0;
  out[2] = lab[2] * 256.0 + 32768.0;
}

TEST(XyzToLab16Test, StaysWithinFiveCodesOfTheDoubleConversion) {
  double worst = 0;
  int compared = 0;
  // The unequal strides keep the channels from moving in step and give 96 * 97 * 95 = 884,640
  // triples.
  for (uint32_t x = 0; x < 65536; x += 683) {
    for (uint32_t y = 0; y < 65536; y += 677) {
      for (uint32_t z = 0; z < 65536; z += 691) {
        const uint16_t in[3] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                                static_cast<uint16_t>(z)};
        uint16_t lab16[3];
        EXPECT_EQ(XyzToLab16(in, lab16), kErrNone);
        const double xyz[3] = {x / 32768.0, y / 32768.0, z / 32768.0};
        double lab[3], want[3];
        EXPECT_EQ(XyzToLabD(xyz, lab), kErrNone);
        LabDTo16Scale(lab, want);
        bool clamped = false;
        // Where the unrounded value falls outside 16 bits the integer result saturates, so the
        // distance would measure the clamp and not the accuracy. One such channel drops the whole
        // triple.
        for (double w : want) clamped |= w < 0.0 || w > 65535.0;
        if (clamped) continue;
        ++compared;
        for (int k = 0; k < 3; ++k) worst = std::fmax(worst, std::fabs(want[k] - lab16[k]));
      }
    }
  }
  // Guards against a vacuous pass: if nearly every triple were skipped, the worst error would stay
  // near zero and prove nothing.
  EXPECT_GT(compared, 100000);
  EXPECT_LE(worst, 5.0);
}

TEST(LabToXyz16Test, StaysCloseToTheDoubleConversion) {
  double worst = 0;
  for (uint32_t l = 0; l < 65536; l += 263) {
    for (uint32_t a = 0; a < 65536; a += 1031) {
      for (uint32_t b = 0; b < 65536; b += 1033) {
        const uint16_t in[3] = {static_cast<uint16_t>(l), static_cast<uint16_t>(a),
                                static_cast<uint16_t>(b)};
        uint16_t xyz16[3];
        EXPECT_EQ(LabToXyz16(in, xyz16), kErrNone);
        const double lab[3] = {l / 652.8, (a - 32768.0) / 256.0, (b - 32768.0) / 256.0};
        double xyz[3];
        EXPECT_EQ(LabToXyzD(lab, xyz), kErrNone);
        for (int k = 0; k < 3; ++k) {
          // Unlike the forward comparison, the reference is clamped here and the sample kept, so
          // saturated outputs are compared too.
          const double want = std::fmin(std::fmax(xyz[k] * 32768.0, 0.0), 65535.0);
          worst = std::fmax(worst, std::fabs(want - xyz16[k]));
        }
      }
    }
  }
  EXPECT_LE(worst, 2.0);
}

TEST(LabDoubleTest, WhiteRoundTripsAndConversionsInvertEachOther) {
  double lab[3];
  const double white[3] = {1.0, 1.0, 1.0};
  ASSERT_EQ(XyzToLabD(white, lab), kErrNone);
  EXPECT_DOUBLE_EQ(lab[0], 100.0);
  EXPECT_DOUBLE_EQ(lab[1], 0.0);
  EXPECT_DOUBLE_EQ(lab[2], 0.0);

  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(0.0, 1.2);
  for (int i = 0; i < 10000; ++i) {
    double v[3] = {unit(rng), unit(rng), unit(rng)};
    double sep[3], back[3];
    EXPECT_EQ(XyzToLabD(v, sep), kErrNone);
    EXPECT_EQ(LabToXyzD(sep, back), kErrNone);
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[k], v[k], 2e-4) << i;  // knees differ slightly
    double in_place[3] = {v[0], v[1], v[2]};
    EXPECT_EQ(XyzToLabD(in_place, in_place), kErrNone);
    // Exact equality is intended, since both calls do the same arithmetic on the same values; a
    // difference would mean an input was overwritten too early.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(in_place[k], sep[k]);
    EXPECT_EQ(LabToXyzD(in_place, in_place), kErrNone);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(in_place[k], back[k]);
  }
}

// The arithmetic cube root against the library's, over binades from subnormal to huge and
// every position in the binade (the three exponent residues take different reductions).
TEST(CubeRootArithTest, WithinAFewUlpOfTheLibraryRootEverywhere) {
  std::mt19937_64 rng(20);
  std::uniform_real_distribution<double> mantissa(0.5, 1.0);
  // A step of 7 leaves remainder 1 when divided by 3, so successive exponents cycle through all
  // three residues.
  for (int e = -1070; e <= 1020; e += 7) {
    for (int k = 0; k < 64; ++k) {
      // The first sample of each exponent is an exact power of two, the bottom edge of the binade,
      // which random mantissas would hardly ever hit.
      const double t = std::ldexp(k == 0 ? 0.5 : mantissa(rng), e);
      if (t == 0.0) continue;
      const double want = std::cbrt(t);
      // The spacing of doubles just above the expected root, so the tolerance scales with the
      // result from tiny to huge values.
      const double ulp = std::nextafter(want, INFINITY) - want;
      ASSERT_LE(std::fabs(CubeRootArith(t) - want), 8.0 * ulp) << t;
      ASSERT_EQ(CubeRootArith(-t), -CubeRootArith(t)) << t;
    }
  }
  // Exact cubes come back exact, and the specials pass through.
  EXPECT_EQ(CubeRootArith(8.0), 2.0);
  EXPECT_EQ(CubeRootArith(0.125), 0.5);
  EXPECT_EQ(CubeRootArith(-27.0), -3.0);
  EXPECT_EQ(CubeRootArith(0.0), 0.0);
  EXPECT_EQ(CubeRootArith(INFINITY), INFINITY);
  EXPECT_TRUE(std::isnan(CubeRootArith(NAN)));
}

// The cheap Lab conversion must agree with the library-rooted one far below a 16-bit Lab code
// (1/652.8 in L*, 1/256 in a*, b*), on both sides of the knee and for out-of-gamut XYZ.
TEST(XyzToLabArithDTest, AgreesWithTheLibraryConversion) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.3);
  for (int n = 0; n < 20000; ++n) {
    double xyz[3] = {u(rng), u(rng), u(rng)};
    // Samples 0, 4 and 8 scale X, Y and Z in turn, and so on round. The scaled value lies between
    // 0 and 0.013, a range that straddles the knee at 0.008856.
    if (n % 4 == 0) xyz[n % 3] *= 0.01;  // under the knee
    double want[3], got[3];
    ASSERT_EQ(XyzToLabD(xyz, want), kErrNone);
    ASSERT_EQ(XyzToLabArithD(xyz, got), kErrNone);
    for (int i = 0; i < 3; ++i) ASSERT_NEAR(got[i], want[i], 1e-9) << n << " " << i;
  }
  // Z is under the knee and X and Y above it, so the in-place call goes through both branches.
  double in_place[3] = {0.3, 0.4, 0.005};
  double sep[3];
  ASSERT_EQ(XyzToLabArithD(in_place, sep), kErrNone);
  ASSERT_EQ(XyzToLabArithD(in_place, in_place), kErrNone);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(in_place[i], sep[i]);
}

TEST(PcsConversionsTest, NullPointersAreRefused) {
  uint16_t u[3] = {0, 0, 0};
  double d[3] = {0, 0, 0};
  struct Call {
    const char* name;
    // One signature serves both sample types: each lambda ignores the buffer it has no use for,
    // and the flag picks whether the source or the destination is null.
    ErrorCode (*run)(uint16_t*, double*, bool src_null);
  };
  const Call kCalls[] = {
      {"XyzToLab16", [](uint16_t* p, double*,
                        bool s) { return s ? XyzToLab16(nullptr, p) : XyzToLab16(p, nullptr); }},
      {"LabToXyz16", [](uint16_t* p, double*,
                        bool s) { return s ? LabToXyz16(nullptr, p) : LabToXyz16(p, nullptr); }},
      {"XyzToLabD", [](uint16_t*, double* p,
                       bool s) { return s ? XyzToLabD(nullptr, p) : XyzToLabD(p, nullptr); }},
      {"XyzToLabArithD",
       [](uint16_t*, double* p, bool s) {
         return s ? XyzToLabArithD(nullptr, p) : XyzToLabArithD(p, nullptr);
       }},
      {"LabToXyzD", [](uint16_t*, double* p,
                       bool s) { return s ? LabToXyzD(nullptr, p) : LabToXyzD(p, nullptr); }},
  };
  for (const Call& c : kCalls) {
    for (bool src_null : {true, false}) {
      EXPECT_EQ(c.run(u, d, src_null), kErrBadArgument) << c.name;
    }
  }
}

// Matrix products move between encodings by their shift: XYZ samples carry one bit less than
// device samples.
TEST(SampleShiftTest, OnlyRgbAndXyzPairsAndEqualSpacesHaveAShift) {
  struct Case {
    uint32_t in, out;
    bool ok;
    int extra;
  };
  constexpr Case kCases[] = {{kSpaceRGB, kSpaceRGB, true, 0},  {kSpaceCMYK, kSpaceCMYK, true, 0},
                             {kSpaceXYZ, kSpaceRGB, true, -1}, {kSpaceRGB, kSpaceXYZ, true, 1},
                             {kSpaceLab, kSpaceRGB, false, 0}, {kSpaceRGB, kSpaceCMYK, false, 0},
                             {kSpaceXYZ, kSpaceLab, false, 0}};
  for (const Case& c : kCases) {
    // 99 is a marker no valid shift uses. A refused pair must leave it untouched, so callers keep
    // whatever they had stored.
    int extra = 99;
    EXPECT_EQ(SampleShiftBetween(c.in, c.out, &extra), c.ok) << std::hex << c.in << " " << c.out;
    EXPECT_EQ(extra, c.ok ? c.extra : 99) << std::hex << c.in << " " << c.out;
  }
}

TEST(LightnessTest, KneeAndEnds) {
  EXPECT_DOUBLE_EQ(LightnessFromY(1.0), 100.0);
  EXPECT_EQ(LightnessFromY(0.0), 0.0);
  EXPECT_DOUBLE_EQ(LightnessFromY(0.008856), 903.29 * 0.008856);  // the knee is on the line
  EXPECT_NEAR(LightnessFromY(0.0088561), 8.0, 1e-3);              // and the cube meets it
  EXPECT_DOUBLE_EQ(YFromLightness(100.0), 1.0);
  EXPECT_DOUBLE_EQ(YFromLightness(8.0), 8.0 / 903.29);
  // The step is exact in binary, so the loop lands on 8.0 and 100.0 themselves. L* 8 goes out by
  // the line as 8 / 903.29 = 0.0088565, which is just above 0.008856 and so comes back by the cube
  // root; the tolerance covers that small mismatch.
  for (double l = 0.0; l <= 100.0; l += 0.125) {
    ASSERT_NEAR(LightnessFromY(YFromLightness(l)), l, 2e-3) << l;
  }
}

TEST(ScalarEncodersTest, RoundAndClamp) {
  struct Case {
    double x;
    uint16_t u15, code;
  };
  // Each x goes through both encoders. DoubleToU15 scales by 32768 and LightnessToCode by 655.35,
  // so 2.0 saturates the first but gives 1310.7, hence 1311, in the second. NaN must come out as
  // 0.
  const Case kCases[] = {
      {2.0, 65535, 1311},    {-0.00001, 0, 0},      {1.0, 32768, 655},
      {100.0, 65535, 65535}, {0.5 / 32768, 1, 0},   {0.49 / 32768, 0, 0},
      {-2.0, 0, 0},          {1e300, 65535, 65535}, {-1e300, 0, 0},
      {std::nan(""), 0, 0},  {50.0, 65535, 32768},  {65535.4 / 32768, 65535, 1311},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DoubleToU15(c.x), c.u15) << c.x;
    EXPECT_EQ(LightnessToCode(c.x), c.code) << c.x;
  }
  // Here L* 100 is 65535, not the 0xFF00 of the Lab triples, so the two lightness codes can't be
  // mixed. 99.99 gives 65528.4 and rounds down.
  EXPECT_EQ(LightnessToCode(100.0), 65535);
  EXPECT_EQ(LightnessToCode(99.99), 65528);

  EXPECT_EQ(DoubleFromU15(0x8000), 1.0);
  EXPECT_EQ(DoubleFromU15(0x18000), 1.0);  // only the low 16 bits count
  EXPECT_EQ(DoubleFromU15(0xFFFF), 65535.0 / 32768.0);
  for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(DoubleToU15(DoubleFromU15(v)), v);
}

TEST(ScalarEncodersTest, WidenEightBitEntries) {
  // Lab entries are shifted left by 8, which keeps the neutral 128 exactly at 0x8000 and takes 255
  // to 0xFF00. The other spaces multiply by 257, so 255 fills the range to 0xFFFF.
  EXPECT_EQ(Widen8To16(128, kSpaceLab), 0x8000);
  EXPECT_EQ(Widen8To16(255, kSpaceLab), 0xFF00);
  EXPECT_EQ(Widen8To16(255, kSpaceRGB), 0xFFFF);
  EXPECT_EQ(Widen8To16(128, kSpaceXYZ), 0x8080);
  EXPECT_EQ(Widen8To16(0, kSpaceCMYK), 0);
  EXPECT_EQ(Widen8To16(1, 0), 257);
}

}  // namespace
}  // namespace novra
