// The field swaps every byte-order conversion of the store is made of: the header's and each tag
// type's. A swap reverses a field between big-endian and native order; on a big-endian machine
// both orders agree and the field is copied, so every conversion stays its own inverse there too.
#ifndef NOVRA_PROFILE_SWAP_FIELDS_H_
#define NOVRA_PROFILE_SWAP_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace novra {

inline void Swap32At(const uint8_t* src, uint8_t* dst, size_t at) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::memcpy(dst + at, src + at, 4);
#else
  dst[at] = src[at + 3];
  dst[at + 1] = src[at + 2];
  dst[at + 2] = src[at + 1];
  dst[at + 3] = src[at];
#endif
}

inline void Swap16At(const uint8_t* src, uint8_t* dst, size_t at) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::memcpy(dst + at, src + at, 2);
#else
  dst[at] = src[at + 1];
  dst[at + 1] = src[at];
#endif
}

// Swaps the 32-bit fields that lie wholly inside [from, end) starting at `from`, `count` at most.
inline void Swap32Run(const uint8_t* src, uint8_t* dst, size_t from, size_t count, size_t end) {
  for (size_t i = 0, at = from; i < count && at + 4 <= end; ++i, at += 4) Swap32At(src, dst, at);
}

inline void Swap16Run(const uint8_t* src, uint8_t* dst, size_t from, size_t end) {
  for (size_t at = from; at + 2 <= end; at += 2) Swap16At(src, dst, at);
}

inline void CopyRange(const uint8_t* src, uint8_t* dst, size_t from, size_t end) {
  if (end > from) std::memcpy(dst + from, src + from, end - from);
}

}  // namespace novra

#endif  // NOVRA_PROFILE_SWAP_FIELDS_H_
