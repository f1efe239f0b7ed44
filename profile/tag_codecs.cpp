/*
 * Converts a profile header in adjoining runs that together write every byte of the destination.
 */
#include "profile/tag_codecs.h"

#include <cstring>

#include "profile/swap_fields.h"

namespace novra {

void ConvertHeader(const void* src_block, void* dst_block) {
  const auto* src = static_cast<const uint8_t*>(src_block);
  auto* dst = static_cast<uint8_t*>(dst_block);
  Swap32Run(src, dst, 0, 6, kHeaderSize);
  for (size_t at = 24; at < 36; at += 2) Swap16At(src, dst, at);
  // Sixteen 4-byte fields from 36 end at 100, exactly where the zeroing starts.
  Swap32Run(src, dst, 36, 16, kHeaderSize);
  std::memset(dst + 100, 0, kHeaderSize - 100);
}

}  // namespace novra
