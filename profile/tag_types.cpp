#include "profile/tag_types.h"

#include "profile/swap_fields.h"

namespace novra {
namespace {

// The conversions of bytes 8 onwards, one per row.

// Opaque bytes, and the types whose parts stay in file order.
void ConvertOpaque(const uint8_t* src, uint8_t* dst, size_t end) { CopyRange(src, dst, 8, end); }

// One XYZ number; any further numbers are not carried.
void ConvertXYZ(const uint8_t* src, uint8_t* dst, size_t end) { Swap32Run(src, dst, 8, 3, end); }

// The run of entries follows from the size, not from the count field.
void ConvertCurve(const uint8_t* src, uint8_t* dst, size_t end) {
  Swap32Run(src, dst, 8, 1, end);
  Swap16Run(src, dst, 12, end);
}

// The function type, two reserved bytes, then s15Fixed16 parameters to the end.
void ConvertParametric(const uint8_t* src, uint8_t* dst, size_t end) {
  if (end >= 10) Swap16At(src, dst, 8);
  CopyRange(src, dst, 10, end < 12 ? end : 12);
  Swap32Run(src, dst, 12, (end - (end < 12 ? end : 12)) / 4, end);
}

// Only the count ahead of the ASCII, Unicode and ScriptCode parts (or of the description records)
// is a number; the rest stays in file order.
void ConvertCountedBytes(const uint8_t* src, uint8_t* dst, size_t end) {
  Swap32Run(src, dst, 8, 1, end);
  CopyRange(src, dst, 12, end);
}

void ConvertLut8(const uint8_t* src, uint8_t* dst, size_t end) {
  CopyRange(src, dst, 8, end < 12 ? end : 12);
  Swap32Run(src, dst, 12, 9, end);
  CopyRange(src, dst, 48, end);
}

void ConvertLut16(const uint8_t* src, uint8_t* dst, size_t end) {
  CopyRange(src, dst, 8, end < 12 ? end : 12);
  Swap32Run(src, dst, 12, 9, end);
  // The two entry counts at 48 and 50, then input tables, lattice and output tables: all one run
  // of 16-bit values.
  Swap16Run(src, dst, 48, end);
}

void ConvertSignature(const uint8_t* src, uint8_t* dst, size_t end) {
  Swap32Run(src, dst, 8, 1, end);
}

void ConvertS15Array(const uint8_t* src, uint8_t* dst, size_t end) {
  Swap32Run(src, dst, 8, (end - (end < 8 ? end : 8)) / 4, end);
}

// The string and its terminating zero, never past the tag.
void ConvertText(const uint8_t* src, uint8_t* dst, size_t end) {
  size_t at = 8;
  while (at < end) {
    dst[at] = src[at];
    if (src[at++] == 0) break;
  }
}

constexpr TagType kOpaque = {0, kTagPrefixSize, ConvertOpaque, TagReader::kNone, false};

constexpr TagType kTagTypes[] = {
    {kTypeXYZ, 20, ConvertXYZ, TagReader::kXYZ, false},
    {kTypeCurve, 12, ConvertCurve, TagReader::kCurve, false},
    // The function type, the reserved word and at least the exponent.
    {kTypeParametric, 16, ConvertParametric, TagReader::kCurve, false},
    {kTypeLut8, 48, ConvertLut8, TagReader::kLut8, false},
    {kTypeLut16, 52, ConvertLut16, TagReader::kLut16, false},
    // Channel counts and the five element offsets.
    {kTypeLutAtoB, 32, ConvertOpaque, TagReader::kPipeline, true},
    {kTypeLutBtoA, 32, ConvertOpaque, TagReader::kPipeline, true},
    {kTypeDesc, 12, ConvertCountedBytes, TagReader::kText, false},
    // Record count and record size.
    {kTypeMultiText, 16, ConvertOpaque, TagReader::kText, true},
    {kTypeText, kTagPrefixSize, ConvertText, TagReader::kText, false},
    {kTypeS15Array, kTagPrefixSize, ConvertS15Array, TagReader::kS15Array, false},
    {kTypeSequence, 12, ConvertCountedBytes, TagReader::kNone, false},
    {kTypeSignature, 12, ConvertSignature, TagReader::kNone, false},
};

}  // namespace

const TagType& TagTypeRow(uint32_t type) {
  for (const TagType& t : kTagTypes) {
    if (t.sig == type) return t;
  }
  return kOpaque;
}

uint32_t MinimumTagSize(uint32_t type) { return TagTypeRow(type).min_size; }

void ConvertTag(const void* src_block, void* dst_block, uint32_t type, uint32_t size) {
  const auto* src = static_cast<const uint8_t*>(src_block);
  auto* dst = static_cast<uint8_t*>(dst_block);
  const size_t end = size;
  Swap32Run(src, dst, 0, 1, end);
  CopyRange(src, dst, 4, end < kTagPrefixSize ? end : kTagPrefixSize);
  TagTypeRow(type).convert(src, dst, end);
}

}  // namespace novra
