// Byte-order conversion between a profile image (big-endian) and the store's native-order copies of
// the header and of each tag. Every conversion swaps the bytes of the same fields and copies the
// rest, so one routine serves both directions: image to memory when loading, memory to image when
// serialising.
#ifndef NOVRA_PROFILE_TAG_CODECS_H_
#define NOVRA_PROFILE_TAG_CODECS_H_

#include <cstddef>
#include <cstdint>

#include "base/sig.h"

namespace novra {

constexpr uint32_t kHeaderSize = 128;
// Header, then the 32-bit tag count; the tag table starts here.
constexpr uint32_t kTagTableOffset = 132;
constexpr uint32_t kTagEntrySize = 12;
// Every tag starts with its type signature and four reserved bytes.
constexpr uint32_t kTagPrefixSize = 8;

constexpr uint32_t kTypeXYZ = Sig("XYZ ");
constexpr uint32_t kTypeCurve = Sig("curv");
constexpr uint32_t kTypeDesc = Sig("desc");
constexpr uint32_t kTypeLut8 = Sig("mft1");
constexpr uint32_t kTypeLut16 = Sig("mft2");
constexpr uint32_t kTypeSequence = Sig("pseq");
constexpr uint32_t kTypeSignature = Sig("sig ");
constexpr uint32_t kTypeText = Sig("text");
// Version-4 types. `para` and `sf32` are fixed runs of numbers and are converted like the types
// above; `mAB `, `mBA ` and `mluc` locate their parts through offsets inside the tag, so the store
// keeps them in file order and their readers (profile/v4_tags.h) decode each field where it lies.
constexpr uint32_t kTypeParametric = Sig("para");
constexpr uint32_t kTypeLutAtoB = Sig("mAB ");
constexpr uint32_t kTypeLutBtoA = Sig("mBA ");
constexpr uint32_t kTypeMultiText = Sig("mluc");
constexpr uint32_t kTypeS15Array = Sig("sf32");

// The fewest bytes a tag of this type can have and still hold the fields its conversion touches.
uint32_t MinimumTagSize(uint32_t type);

// Converts the 128-byte header: size through PCS and the date as 32- and 16-bit fields, `acsp`
// through the four words after the creator as 32-bit fields; bytes 100 to 127 are reserved and come
// out zero whatever the source holds. `src` and `dst` are separate 128-byte blocks.
void ConvertHeader(const void* src, void* dst);

// Converts a tag of `size` bytes from `src` into `dst` (separate blocks of at least `size` bytes).
// `type` is the tag's type signature in native order: the decoded one when reading, the in-memory
// one when writing. The destination's prefix and the fields of the type are written; every other
// destination byte is left as it was. Nothing at or past `size` is read or written, even when the
// size is below the type's minimum (such a tag is refused by the store before it gets here).
void ConvertTag(const void* src, void* dst, uint32_t type, uint32_t size);

}  // namespace novra

#endif  // NOVRA_PROFILE_TAG_CODECS_H_
