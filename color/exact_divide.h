// Division of 32-bit numerators by a divisor fixed for a whole loop, as one multiplication.
//
// With magic = floor((2^64 - 1) / d) + 1, floor(n x magic / 2^64) equals floor(n / d) for every
// n below 2^32: magic exceeds 2^64 / d by less than 1, so the product overshoots n / d by less
// than n / 2^64 < 2^-32, while n / d sits at least 1 / d > 2^-32 below the next integer.
#ifndef NOVRA_COLOR_EXACT_DIVIDE_H_
#define NOVRA_COLOR_EXACT_DIVIDE_H_

#include <cstdint>

namespace novra {

struct Divisor32 {
  uint64_t magic = 0;
  Divisor32() = default;
  // d must not be 0. For d = 1 the magic would be 2^64, which wraps to 0: that marks it.
  explicit Divisor32(uint32_t d) : magic(UINT64_MAX / d + 1) {}
  uint32_t Divide(uint32_t n) const {
    if (magic == 0) return n;
#if defined(__SIZEOF_INT128__)
    // The high half of a 64 x 64-bit product (one instruction on the machines we build for).
    return static_cast<uint32_t>((static_cast<unsigned __int128>(n) * magic) >> 64);
#else
    // 32-bit targets have no 128-bit integer: with magic = hi x 2^32 + lo, the top half of
    // n x magic is (n x hi + the top half of n x lo) / 2^32, exactly, and n x hi plus a 32-bit
    // carry stays below 2^64.
    const uint64_t hi = magic >> 32, lo = magic & 0xFFFFFFFFu;
    return static_cast<uint32_t>((n * hi + ((n * lo) >> 32)) >> 32);
#endif
  }
};

}  // namespace novra

#endif  // NOVRA_COLOR_EXACT_DIVIDE_H_
