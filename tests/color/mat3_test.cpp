/*
 * Pins the arithmetic and the refusal rules of the 3x3 matrix routines, in double and in 16.16
 * fixed point. Results are compared exactly where two calls must do the same arithmetic, and with
 * a tolerance where rounding cannot be avoided. Output arrays are also passed as inputs, because a
 * caller may work in place and must get the same values as with separate storage. The fixed-point
 * inverse is checked against the double one, so both have to agree on elimination and truncation.
 */
#include "color/mat3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/last_error.h"

namespace novra {
namespace {

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// sRGB's colorants adapted to D50: a typical, well-conditioned colorant matrix.
constexpr double kSrgbD50[9] = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169,
                                0.0606, 0.0139, 0.0971, 0.7141};

TEST(Mat3Test, InverseOfIdentityAndOfAColorantMatrix) {
  double inv[9];
  ASSERT_EQ(Mat3Invert(kIdentity, inv), kErrNone);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(inv[i], kIdentity[i]) << i;

  ASSERT_EQ(Mat3Invert(kSrgbD50, inv), kErrNone);
  double product[9];
  ASSERT_EQ(Mat3Multiply(kSrgbD50, inv, product), kErrNone);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(product[i], kIdentity[i], 1e-12) << i;

  double same[9];
  std::memcpy(same, kSrgbD50, sizeof(same));
  // Source and destination are one array. The comparison below is exact, so overwriting the source
  // must not change a single element of the result.
  ASSERT_EQ(Mat3Invert(same, same), kErrNone);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(same[i], inv[i]) << "in place differs at " << i;
}

TEST(Mat3Test, PivotsAreNotExchanged) {
  // Invertible, but its leading element is zero and rows are never swapped.
  const double swap[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
  double dst[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(Mat3Invert(swap, dst), kErrBadArgument);
  for (double d : dst) EXPECT_EQ(d, 7.0) << "a refused inverse must leave dst alone";

  struct Case {
    double lead;
    ErrorCode code;
  };
  // The limit applies to the magnitude of the pivot, and 1e-6 itself still passes: 0.9e-6 is
  // refused with either sign, while 1e-6 inverts to about 1e6.
  constexpr Case kCases[] = {{1e-6, kErrNone},
                             {-1e-6, kErrNone},
                             {0.9e-6, kErrBadArgument},
                             {-0.9e-6, kErrBadArgument},
                             {0.0, kErrBadArgument}};
  for (const Case& c : kCases) {
    const double m[9] = {c.lead, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(Mat3Invert(m, dst), c.code) << c.lead;
    if (c.code == kErrNone) {
      EXPECT_DOUBLE_EQ(dst[0], 1.0 / c.lead);
    }
  }
  // A later pivot is tested as it stands after elimination: rows 0 and 1 equal make it zero.
  const double rank2[9] = {1, 2, 3, 1, 2, 4, 0, 1, 1};
  // Row 1 minus row 0 is {0, 0, 1}, so the second pivot is 0 although the determinant is -1. Only
  // a row exchange could go on from here.
  EXPECT_EQ(Mat3Invert(rank2, dst), kErrBadArgument);
}

TEST(Mat3Test, ProductsMayOverwriteEitherOperand) {
  // Storage is row-major: element (0, 1) joins row 0 of the left matrix with column 1 of b, {-1,
  // 3, 1}, which gives about 0.8623.
  const double b[9] = {2, -1, 0.5, 0.25, 3, -2, 1, 1, 1};
  double separate[9];
  ASSERT_EQ(Mat3Multiply(kSrgbD50, b, separate), kErrNone);
  // Element (0, 1) by hand, summed left to right.
  EXPECT_EQ(separate[1], 0.4361 * -1 + 0.3851 * 3 + 0.1431 * 1);

  double a[9], bb[9];
  std::memcpy(a, kSrgbD50, sizeof(a));
  ASSERT_EQ(Mat3Multiply(a, b, a), kErrNone);
  EXPECT_EQ(std::memcmp(a, separate, sizeof(a)), 0);
  std::memcpy(bb, b, sizeof(bb));
  ASSERT_EQ(Mat3Multiply(kSrgbD50, bb, bb), kErrNone);
  EXPECT_EQ(std::memcmp(bb, separate, sizeof(bb)), 0);
  double sq[9];
  std::memcpy(sq, b, sizeof(sq));
  double expect_sq[9];
  ASSERT_EQ(Mat3Multiply(b, b, expect_sq), kErrNone);
  // Squaring in place is the hardest overlap, since each element written would spoil both operands
  // at once.
  ASSERT_EQ(Mat3Multiply(sq, sq, sq), kErrNone);
  EXPECT_EQ(std::memcmp(sq, expect_sq, sizeof(sq)), 0);

  double v[3] = {0.25, 0.5, 1.0}, out[3];
  ASSERT_EQ(Mat3Apply(kSrgbD50, v, out), kErrNone);
  EXPECT_EQ(out[2], 0.0139 * 0.25 + 0.0971 * 0.5 + 0.7141 * 1.0);
  // Writing v[0] before rows 1 and 2 have read it would change the later sums.
  ASSERT_EQ(Mat3Apply(kSrgbD50, v, v), kErrNone);
  EXPECT_EQ(std::memcmp(v, out, sizeof(v)), 0);
}

TEST(Mat3Test, FixedPointTruncatesTowardZeroAndHoldsRange) {
  // One third times 65536 is 21845.33 and becomes 21845; its negative becomes -21845, where a
  // floor would give -21846. Values beyond int32_t stop at its ends, and NaN becomes 0.
  const double m[9] = {0.5, 1.0 / 3, -1.0 / 3, -1.00001, 32767.99999, 1e12, -1e12, NAN, -0.0};
  int32_t f[9];
  ASSERT_EQ(Mat3ToFixed(m, f), kErrNone);
  const int32_t expect[9] = {32768, 21845, -21845, -65536, 2147483647, INT32_MAX, INT32_MIN, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(f[i], expect[i]) << i;
}

TEST(Mat3Test, ColorantInverseInFixedPoint) {
  const int32_t diag[9] = {0x10000, 0, 0, 0, 0x20000, 0, 0, 0, 0x8000};
  int32_t inv[9];
  ASSERT_EQ(InvertColorantMatrix(diag, inv), kErrNone);
  const int32_t expect[9] = {0x10000, 0, 0, 0, 0x8000, 0, 0, 0, 0x20000};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(inv[i], expect[i]) << i;

  // A general matrix: each element is the double inverse times 65536, truncated.
  const int32_t m[9] = {0x6FA2, 0x6299, 0x24A0, 0x38F5, 0xB785, 0x0F84, 0x0390, 0x18DA, 0xB6CF};
  ASSERT_EQ(InvertColorantMatrix(m, inv), kErrNone);
  double d[9];
  // Dividing by a power of two is exact in a double, so both inversions start from the same
  // values.
  for (int i = 0; i < 9; ++i) d[i] = m[i] / 65536.0;
  ASSERT_EQ(Mat3Invert(d, d), kErrNone);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(inv[i], static_cast<int32_t>(d[i] * 65536.0)) << i;

  const int32_t singular[9] = {0, 0x10000, 0, 0x10000, 0, 0, 0, 0, 0x10000};
  EXPECT_EQ(InvertColorantMatrix(singular, inv), kErrBadArgument);
}

TEST(Mat3Test, NullPointersAreRefused) {
  double d[9];
  int32_t f[9];
  const int32_t fm[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};
  struct Case {
    const char* name;
    ErrorCode result;
  };
  const Case kCases[] = {
      {"multiply a", Mat3Multiply(nullptr, kIdentity, d)},
      {"multiply b", Mat3Multiply(kIdentity, nullptr, d)},
      {"multiply out", Mat3Multiply(kIdentity, kIdentity, nullptr)},
      {"invert src", Mat3Invert(nullptr, d)},
      {"invert dst", Mat3Invert(kIdentity, nullptr)},
      {"apply m", Mat3Apply(nullptr, d, d)},
      {"apply v", Mat3Apply(kIdentity, nullptr, d)},
      {"apply out", Mat3Apply(kIdentity, d, nullptr)},
      {"fixed m", Mat3ToFixed(nullptr, f)},
      {"fixed out", Mat3ToFixed(kIdentity, nullptr)},
      {"colorant m", InvertColorantMatrix(nullptr, f)},
      {"colorant out", InvertColorantMatrix(fm, nullptr)},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.result, kErrBadArgument) << c.name;
  EXPECT_EQ(InvertColorantMatrix(fm, nullptr), kErrBadArgument);
}

}  // namespace
}  // namespace novra
