#include "profile/tag_codecs.h"

#include <cstring>

namespace novra {
namespace {

// Reverses a field between big-endian and native order. On a big-endian machine both orders agree
// and the field is copied, so the conversion stays its own inverse there too.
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
void Swap32Run(const uint8_t* src, uint8_t* dst, size_t from, size_t count, size_t end) {
  for (size_t i = 0, at = from; i < count && at + 4 <= end; ++i, at += 4) Swap32At(src, dst, at);
}

void Swap16Run(const uint8_t* src, uint8_t* dst, size_t from, size_t end) {
  for (size_t at = from; at + 2 <= end; at += 2) Swap16At(src, dst, at);
}

void CopyRange(const uint8_t* src, uint8_t* dst, size_t from, size_t end) {
  if (end > from) std::memcpy(dst + from, src + from, end - from);
}

}  // namespace

uint32_t MinimumTagSize(uint32_t type) {
  switch (type) {
    case kTypeXYZ:
      return 20;
    case kTypeCurve:
    case kTypeDesc:
    case kTypeSequence:
    case kTypeSignature:
      return 12;
    case kTypeLut8:
      return 48;
    case kTypeLut16:
      return 52;
    case kTypeParametric:
      return 16;  // function type, reserved word, and at least the exponent
    case kTypeLutAtoB:
    case kTypeLutBtoA:
      return 32;  // channel counts and the five element offsets
    case kTypeMultiText:
      return 16;  // record count and record size
    default:
      return kTagPrefixSize;  // `text` and opaque types: the prefix alone
  }
}

void ConvertHeader(const void* src_block, void* dst_block) {
  const auto* src = static_cast<const uint8_t*>(src_block);
  auto* dst = static_cast<uint8_t*>(dst_block);
  Swap32Run(src, dst, 0, 6, kHeaderSize);
  for (size_t at = 24; at < 36; at += 2) Swap16At(src, dst, at);
  Swap32Run(src, dst, 36, 16, kHeaderSize);
  std::memset(dst + 100, 0, kHeaderSize - 100);
}

void ConvertTag(const void* src_block, void* dst_block, uint32_t type, uint32_t size) {
  const auto* src = static_cast<const uint8_t*>(src_block);
  auto* dst = static_cast<uint8_t*>(dst_block);
  const size_t end = size;
  Swap32Run(src, dst, 0, 1, end);
  CopyRange(src, dst, 4, end < kTagPrefixSize ? end : kTagPrefixSize);
  switch (type) {
    case kTypeXYZ:
      // One XYZ number; any further numbers are not carried.
      Swap32Run(src, dst, 8, 3, end);
      break;
    case kTypeCurve:
      // The run of entries follows from the size, not from the count field.
      Swap32Run(src, dst, 8, 1, end);
      Swap16Run(src, dst, 12, end);
      break;
    case kTypeDesc:
    case kTypeSequence:
      // Only the count ahead of the ASCII, Unicode and ScriptCode parts (or of the description
      // records) is a number; the rest stays in file order.
      Swap32Run(src, dst, 8, 1, end);
      CopyRange(src, dst, 12, end);
      break;
    case kTypeLut8:
      CopyRange(src, dst, 8, end < 12 ? end : 12);
      Swap32Run(src, dst, 12, 9, end);
      CopyRange(src, dst, 48, end);
      break;
    case kTypeLut16:
      CopyRange(src, dst, 8, end < 12 ? end : 12);
      Swap32Run(src, dst, 12, 9, end);
      // The two entry counts at 48 and 50, then input tables, lattice and output tables: all one
      // run of 16-bit values.
      Swap16Run(src, dst, 48, end);
      break;
    case kTypeSignature:
      Swap32Run(src, dst, 8, 1, end);
      break;
    case kTypeParametric:
      // The function type, two reserved bytes, then s15Fixed16 parameters to the end.
      if (end >= 10) Swap16At(src, dst, 8);
      CopyRange(src, dst, 10, end < 12 ? end : 12);
      Swap32Run(src, dst, 12, (end - (end < 12 ? end : 12)) / 4, end);
      break;
    case kTypeS15Array:
      Swap32Run(src, dst, 8, (end - (end < 8 ? end : 8)) / 4, end);
      break;
    case kTypeText: {
      // The string and its terminating zero, never past the tag.
      size_t at = 8;
      while (at < end) {
        dst[at] = src[at];
        if (src[at++] == 0) break;
      }
      break;
    }
    default:
      CopyRange(src, dst, 8, end);
      break;
  }
}

}  // namespace novra
