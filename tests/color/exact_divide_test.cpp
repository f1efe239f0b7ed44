#include "color/exact_divide.h"

#include <gtest/gtest.h>

#include <random>

namespace novra {
namespace {

// Every 16-bit divisor, at the numerators where truncation turns: multiples, one below them,
// the top of the range, and random ones.
TEST(ExactDivideTest, MatchesIntegerDivisionForEverySixteenBitDivisor) {
  std::mt19937 rng(1);
  for (uint32_t d = 1; d <= 65535; ++d) {
    const Divisor32 div(d);
    const uint32_t top = UINT32_MAX / d;
    const uint32_t ks[] = {0, 1, 2, top / 2, top - 1, top};
    for (uint32_t k : ks) {
      const uint64_t m = uint64_t{k} * d;
      for (uint64_t n : {m, m + 1, m + d - 1, m == 0 ? 0 : m - 1}) {
        if (n > UINT32_MAX) continue;
        ASSERT_EQ(div.Divide(uint32_t(n)), uint32_t(n) / d) << n << " / " << d;
      }
    }
    for (int i = 0; i < 8; ++i) {
      const uint32_t n = static_cast<uint32_t>(rng());
      ASSERT_EQ(div.Divide(n), n / d) << n << " / " << d;
    }
    ASSERT_EQ(div.Divide(UINT32_MAX), UINT32_MAX / d);
  }
}

}  // namespace
}  // namespace novra
