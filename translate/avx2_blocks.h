// Building blocks of the AVX2 kernels: gathers, loads that split eight pixels into one vector per
// channel, and stores that pack one vector per channel back into pixels. Only for functions
// compiled for AVX2 (NOVRA_AVX2) and called after a run-time check of the processor.
#ifndef NOVRA_TRANSLATE_AVX2_BLOCKS_H_
#define NOVRA_TRANSLATE_AVX2_BLOCKS_H_

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define NOVRA_AVX2 __attribute__((target("avx2")))

namespace novra {
namespace avx2 {

constexpr int kLanes = 8;

template <int Scale>
NOVRA_AVX2 inline __m256i Gather(const void* base, __m256i index) {
  return _mm256_i32gather_epi32(static_cast<const int*>(base), index, Scale);
}

// `p` moved by `bytes`, which may step just before a region that has room before it.
inline const void* Offset(const void* p, std::ptrdiff_t bytes) {
  return static_cast<const uint8_t*>(p) + bytes;
}

// Channel c of eight 3-byte pixels, one per lane; reads 32 bytes from `src`.
NOVRA_AVX2 inline void Load3x8(const uint8_t* src, __m256i* channel) {
  const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  // Pixels 0-3 into the low lane, 4-7 into the high one.
  const __m256i split = _mm256_permutevar8x32_epi32(raw, _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0));
  for (int c = 0; c < 3; ++c) {
    const char a = static_cast<char>(c), b = static_cast<char>(c + 3), d = static_cast<char>(c + 6),
               e = static_cast<char>(c + 9);
    const __m256i pick =
        _mm256_setr_epi8(a, -1, -1, -1, b, -1, -1, -1, d, -1, -1, -1, e, -1, -1, -1, a, -1, -1, -1,
                         b, -1, -1, -1, d, -1, -1, -1, e, -1, -1, -1);
    channel[c] = _mm256_shuffle_epi8(split, pick);
  }
}

// Channel c of eight 4-byte pixels.
NOVRA_AVX2 inline void Load4x8(const uint8_t* src, __m256i* channel) {
  const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i low8 = _mm256_set1_epi32(0xFF);
  for (int c = 0; c < 4; ++c) channel[c] = _mm256_and_si256(_mm256_srli_epi32(raw, 8 * c), low8);
}

// Channel c of eight 16-bit pixels of n samples; reads 2 bytes past the last sample.
template <int N>
NOVRA_AVX2 inline void Load16x8(const uint16_t* src, __m256i* channel) {
  const __m256i index =
      _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(N));
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  for (int c = 0; c < N; ++c) {
    channel[c] =
        _mm256_and_si256(Gather<2>(src, _mm256_add_epi32(index, _mm256_set1_epi32(c))), low16);
  }
}

// Writes 24 bytes: the low 12 of each 128-bit lane of `v`.
NOVRA_AVX2 inline void Store12PerLane(uint8_t* dst, __m256i v) {
  const __m256i packed = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_extracti128_si256(packed, 1));
}

// Eight pixels of N bytes from one vector per channel (values 0..255).
template <int N>
NOVRA_AVX2 inline void Store8x8(uint8_t* dst, const __m256i* y) {
  __m256i px = _mm256_or_si256(
      y[0], _mm256_or_si256(_mm256_slli_epi32(y[1], 8), _mm256_slli_epi32(y[2], 16)));
  if constexpr (N == 4) {
    px = _mm256_or_si256(px, _mm256_slli_epi32(y[3], 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), px);
  } else {
    const __m256i squeeze =
        _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                         8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    Store12PerLane(dst, _mm256_shuffle_epi8(px, squeeze));
  }
}

// Eight pixels of N 16-bit samples from one vector per channel (values 0..65535).
template <int N>
NOVRA_AVX2 inline void Store16x8(uint16_t* dst, const __m256i* y) {
  const __m256i a = _mm256_or_si256(y[0], _mm256_slli_epi32(y[1], 16));
  __m256i b = y[2];
  if constexpr (N == 4) b = _mm256_or_si256(b, _mm256_slli_epi32(y[3], 16));
  const __m256i lo = _mm256_unpacklo_epi32(a, b);  // pixels 0 1 | 4 5
  const __m256i hi = _mm256_unpackhi_epi32(a, b);  // pixels 2 3 | 6 7
  const __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20);
  const __m256i second = _mm256_permute2x128_si256(lo, hi, 0x31);
  if constexpr (N == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16), second);
  } else {
    const __m256i squeeze =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5,
                         8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    Store12PerLane(reinterpret_cast<uint8_t*>(dst), _mm256_shuffle_epi8(first, squeeze));
    Store12PerLane(reinterpret_cast<uint8_t*>(dst + 12), _mm256_shuffle_epi8(second, squeeze));
  }
}

}  // namespace avx2
}  // namespace novra

#endif  // NOVRA_TRANSLATE_AVX2_BLOCKS_H_
