// Byte-order conversion of the 128-byte header between a profile image (big-endian) and the
// store's native-order copy, and the layout of an image's header and tag table. The conversion of
// each tag type is its row in profile/tag_types.h. Every conversion swaps the bytes of the same
// fields and copies the rest, so one routine serves both directions: image to memory when loading,
// memory to image when serialising.
#ifndef NOVRA_PROFILE_TAG_CODECS_H_
#define NOVRA_PROFILE_TAG_CODECS_H_

#include <cstddef>
#include <cstdint>

#include "profile/tag_types.h"

namespace novra {

constexpr uint32_t kHeaderSize = 128;
// Header, then the 32-bit tag count; the tag table starts here.
constexpr uint32_t kTagTableOffset = 132;
constexpr uint32_t kTagEntrySize = 12;

// Converts the 128-byte header: size through PCS and the date as 32- and 16-bit fields, `acsp`
// through the four words after the creator as 32-bit fields; bytes 100 to 127 are reserved and come
// out zero whatever the source holds. `src` and `dst` are separate 128-byte blocks.
void ConvertHeader(const void* src, void* dst);

}  // namespace novra

#endif  // NOVRA_PROFILE_TAG_CODECS_H_
