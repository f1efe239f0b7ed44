// Tables of parametric curves across the whole exponent range a profile can hold (s15Fixed16,
// -32768 to just under 32768), against the function evaluated in long double: exponents so steep
// that the curve rises from 0 to 1 over the last few dozen inputs, exponents so flat that it does
// so over the first one, and the exponents profiles carry, whose tables must keep their bytes.
#include "color/parametric_curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "profile/tag_codecs.h"

#if NOVRA_HAVE_LCMS
#include <lcms2.h>
#endif

namespace novra {
namespace {

constexpr int32_t kOne = 0x10000;  // 1.0 in s15Fixed16

ToneCurve Para(uint16_t function, std::initializer_list<int32_t> raw_params) {
  ToneCurve c;
  c.type = kTypeParametric;
  c.para.function = function;
  c.para.param_count = ParametricParamCount(function);
  uint32_t i = 0;
  for (int32_t p : raw_params) c.para.params[i++] = p;
  return c;
}

std::vector<uint16_t> TableOf(const ToneCurve& c) {
  std::vector<uint16_t> t(65536, 0xBEEF);
  EXPECT_EQ(BuildToneCurveTable(c, t.data()), kErrNone);
  return t;
}

// The curve at v / 65535, clamped to 0 ... 1, times 65535, unrounded: the function written out
// once more, in long double, with its own power.
long double Exact(const ParametricCurve& c, uint32_t v) {
  long double p[7];
  for (int i = 0; i < 7; ++i) p[i] = static_cast<long double>(c.params[i]) / 65536.0L;
  const long double g = p[0], a = p[1], b = p[2], cc = p[3], d = p[4], e = p[5], f = p[6];
  const long double x = static_cast<long double>(v) / 65535.0L;
  auto power = [&](long double base) { return base > 0.0L ? std::pow(base, g) : 0.0L; };
  const bool above = a == 0.0L ? b >= 0.0L : x >= -b / a;
  long double y = 0.0L;
  switch (c.function) {
    case 0:
      y = v > 0 ? std::pow(x, g) : (g == 0.0L ? 1.0L : 0.0L);
      break;
    case 1:
      y = above ? power(a * x + b) : 0.0L;
      break;
    case 2:
      y = above ? power(a * x + b) + cc : cc;
      break;
    case 3:
      y = x >= d ? power(a * x + b) : cc * x;
      break;
    default:
      y = x >= d ? power(a * x + b) + e : cc * x + f;
      break;
  }
  if (!(y > 0.0L)) return 0.0L;
  return (y < 1.0L ? y : 1.0L) * 65535.0L;
}

// 64-bit FNV-1a over the entries' bytes, low byte first: the same on every system.
uint64_t Fnv1a(const std::vector<uint16_t>& t, uint64_t h = 0xCBF29CE484222325u) {
  for (uint16_t w : t) {
    h = (h ^ (w & 0xFFu)) * 0x100000001B3u;
    h = (h ^ (w >> 8)) * 0x100000001B3u;
  }
  return h;
}

std::string Hex(uint64_t h) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(h));
  return text;
}

// The values at key inputs were worked out from the exact function; the table must also round it
// at every other input. The steep cases went wrong before the series learnt its limit: from the
// input named in each comment on, up to the figure there (in 16-bit units).
TEST(ParametricTableTest, EveryExponentRoundsTheExactCurve) {
  const int32_t kMaxExponent = 0x7FFFFFFF, kMinExponent = INT32_MIN;
  const struct {
    const char* what;
    ToneCurve curve;
    std::vector<std::pair<uint32_t, uint16_t>> at;
  } cases[] = {
      // From 65521 (59 for 60); white came out 64827, 8-bit 253.
      {"type 0, g 32767",
       Para(0, {32767 * kOne}),
       {{65500, 0}, {65520, 36}, {65521, 60}, {65530, 5379}, {65534, 39749}, {65535, 65535}}},
      {"type 0, largest g", Para(0, {kMaxExponent}), {{65521, 60}, {65534, 39749}, {65535, 65535}}},
      // From 65521, 3 units off at white.
      {"type 0, g 10000",
       Para(0, {10000 * kOne}),
       {{65520, 6642}, {65521, 7738}, {65530, 30557}, {65534, 56261}, {65535, 65535}}},
      // Once, at 65532 (52127 for 52128): the first exponents to go wrong lie near 5000.
      {"type 0, g 5000", Para(0, {5000 * kOne}), {{65532, 52128}, {65534, 60721}}},
      {"type 0, g 300", Para(0, {300 * kOne}), {{65000, 5604}, {65535, 65535}}},
      {"type 0, g 1/65536", Para(0, {1}), {{0, 0}, {1, 65524}, {2, 65525}, {100, 65529}}},
      {"type 0, g 3/65536", Para(0, {3}), {{1, 65502}, {2, 65504}, {100, 65516}}},
      // A negative exponent exceeds 1 everywhere but at 0, which stays 0.
      {"type 0, smallest g", Para(0, {kMinExponent}), {{0, 0}, {1, 65535}, {65535, 65535}}},
      // From 61152; at 61166 (base 1 - 1.07e-6) 62886 for 63387.
      {"type 1, g 32767",
       Para(1, {32767 * kOne, kOne, 4369}),
       {{61165, 38446}, {61166, 63387}, {61167, 65535}}},
      // A falling edge once the base passes 1 at 0.75; from 49153, 29 units off.
      {"type 1, g -20000",
       Para(1, {-20000 * kOne, 2 * kOne, -kOne / 2}),
       {{49151, 65535}, {49152, 41464}, {49153, 22522}, {49154, 12233}, {49160, 314}}},
      // From 65526; white minus a quarter, 49149 for 49151.
      {"type 2, g 10000",
       Para(2, {10000 * kOne, kOne, 0, -kOne / 4}),
       {{65521, 0}, {65530, 14174}, {65534, 39877}, {65535, 49151}}},
      // From 65520; white 65218.
      {"type 3, g 32767",
       Para(3, {32767 * kOne, 62119, 3417, 5072, 2651}),
       {{2650, 205}, {2651, 0}, {65534, 40799}, {65535, 65535}}},
      // From 65529; white 57272 for 57343.
      {"type 4, g 20000",
       Para(4, {20000 * kOne, kOne, 0, kOne / 2, kOne / 2, -kOne / 8, 0}),
       {{32766, 16383}, {32768, 0}, {65530, 6056}, {65534, 40107}, {65535, 57343}}},
      {"type 3, g 1/65536",
       Para(3, {1, kOne, 0, kOne, 66}),
       {{65, 65}, {66, 65528}, {1000, 65531}}},
  };
  uint64_t bytes = 0xCBF29CE484222325u;
  for (const auto& t : cases) {
    const std::vector<uint16_t> table = TableOf(t.curve);
    for (const auto& [v, want] : t.at) EXPECT_EQ(table[v], want) << t.what << " at " << v;
    uint32_t misrounded = 0, first = 0;
    long double worst = 0.0L;
    for (uint32_t v = 0; v < 65536; ++v) {
      const long double off =
          std::fabs(static_cast<long double>(table[v]) - Exact(t.curve.para, v));
      if (off > worst) worst = off;
      // A half unit plus the least the table's doubles may differ from the exact function by.
      if (off > 0.5L + 1e-6L && misrounded++ == 0) first = v;
    }
    EXPECT_EQ(misrounded, 0u) << t.what << ": first at " << first << ", worst "
                              << static_cast<double>(worst);
    bytes = Fnv1a(table, bytes);
  }
  // The entries lie within 1e-6 of a half unit nowhere above; the pin holds every system to the
  // same bytes there too.
  EXPECT_EQ(Hex(bytes), "0x25576C50A4B29135");
}

// The tables of the exponents profiles carry (|g| <= 16), pinned as they were before steep
// exponents were taken apart: type 0 and the sRGB-shaped type 3 over the range in steps of
// 4099 / 65536, and every exponent of the last 1/8 below 16 in steps of 67 / 65536.
TEST(ParametricTableTest, PracticalExponentsKeepTheirBytes) {
  uint64_t bytes = 0xCBF29CE484222325u;
  auto add = [&](int32_t g) {
    bytes = Fnv1a(TableOf(Para(0, {g})), bytes);
    bytes = Fnv1a(TableOf(Para(3, {g, 62119, 3417, 5072, 2651})), bytes);
  };
  for (int32_t g = -16 * kOne; g <= 16 * kOne; g += 4099) add(g);
  for (int32_t g = 16 * kOne - 8192; g <= 16 * kOne; g += 67) add(g);
  add(16 * kOne);
  add(-16 * kOne);
  EXPECT_EQ(Hex(bytes), "0xF22EDE94CDD684BC");
}

#if NOVRA_HAVE_LCMS
// Little CMS samples the function in doubles at 4096 points and interpolates between them, so its
// 16-bit values are the function's own only at those points: the inputs 4369 m (x = m / 15) are
// among them. There both agree within a unit, for exponents from 16 up to the largest, in every
// function type (Little CMS numbers the types from 1).
TEST(ParametricTableTest, SteepExponentsAgreeWithLittleCmsAtItsSamples) {
  int compared = 0;
  for (int k = 0; k <= 40; ++k) {
    const double g = 16.0 * std::pow(32767.99998 / 16.0, k / 40.0);
    const int32_t graw = static_cast<int32_t>(std::min(std::llround(g * 65536.0), 0x7FFFFFFFll));
    // Type 1 with its base at x = 14/15 near 2^(-1/g), so that the curve is near a half there.
    const int32_t b = static_cast<int32_t>(std::lround(65536.0 / 15.0 - 65536.0 * 0.6931 / g));
    const ToneCurve curves[] = {
        Para(0, {graw}),
        Para(1, {graw, kOne, b}),
        Para(2, {graw, kOne, 0, -kOne / 4}),
        Para(3, {graw, 62119, 3417, 5072, 2651}),
        Para(4, {graw, kOne, 0, kOne / 2, kOne / 2, -kOne / 8, 0}),
    };
    for (const ToneCurve& c : curves) {
      double params[7];
      for (int i = 0; i < 7; ++i) params[i] = c.para.params[i] / 65536.0;
      cmsToneCurve* theirs = cmsBuildParametricToneCurve(nullptr, c.para.function + 1, params);
      ASSERT_NE(theirs, nullptr);
      const std::vector<uint16_t> ours = TableOf(c);
      for (uint32_t m = 0; m <= 15; ++m) {
        const uint32_t v = 4369 * m;
        const int lcms = cmsEvalToneCurve16(theirs, static_cast<cmsUInt16Number>(v));
        EXPECT_LE(std::abs(lcms - ours[v]), 1) << "type " << c.para.function << " g " << g << " at "
                                               << v << ": " << ours[v] << " against " << lcms;
        ++compared;
      }
      cmsFreeToneCurve(theirs);
    }
  }
  EXPECT_EQ(compared, 41 * 5 * 16);
}
#else
TEST(ParametricTableTest, SteepExponentsAgreeWithLittleCmsAtItsSamples) {
  GTEST_SKIP() << "no Little CMS is built for this target, so the comparison with it cannot run";
}
#endif  // NOVRA_HAVE_LCMS

}  // namespace
}  // namespace novra
