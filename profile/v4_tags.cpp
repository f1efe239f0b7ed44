/*
 * Decodes tone curves, pipelines, text and fixed-point arrays from a profile's tags. Each reader
 * gets a view of the tag from FindTagReadBy, passes on that call's status if it fails, then checks
 * counts and offsets before following them. The caller's output is written only once those checks
 * have passed. Sampled curve entries and lattice values are not copied: the records point into the
 * tag's bytes and are usable only while those stay in place. The exported functions at the end
 * turn the internal status into the public answer through AnswerStore.
 */
#include "profile/v4_tags.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "base/byte_order.h"
#include "profile/tag_accessors.h"
#include "profile/tag_codecs.h"

namespace novra {
namespace {

// `channels` consecutive curves from `offset`.
bool ReadCurveSet(const TagBytes& tag, uint32_t offset, uint32_t channels, ToneCurve* curves) {
  uint64_t at = offset;
  for (uint32_t i = 0; i < channels; ++i) {
    // Only the first curve's offset is stored in the tag; DecodeCurve moves `at` to the padded end
    // of each curve, where the next begins. A failure midway leaves the earlier curves written, so
    // callers pass a scratch array.
    if (!DecodeCurve(tag, at, &curves[i], &at)) return false;
  }
  return true;
}

// Appends the UTF-8 form of code point `cp`, if it fits in front of the terminating zero.
bool PutUtf8(uint32_t cp, char* buffer, size_t capacity, size_t* used) {
  char bytes[4];
  size_t n;
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    // For example, U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  // The extra 1 keeps room for the terminating zero. A character is stored whole or not at all, so
  // a cut never splits a sequence: with 4 bytes of capacity a 3-byte character fits only at the
  // start.
  if (*used + n + 1 > capacity) return false;
  std::memcpy(buffer + *used, bytes, n);
  *used += n;
  return true;
}

// UTF-16BE to UTF-8; unpaired surrogates become U+FFFD.
size_t Utf16ToUtf8(const uint8_t* s, uint32_t units, char* buffer, size_t capacity) {
  size_t used = 0;
  for (uint32_t i = 0; i < units; ++i) {
    uint32_t cp = LoadBE16(s + 2 * size_t{i});
    if (cp == 0) break;
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units) {
      const uint32_t low = LoadBE16(s + 2 * size_t{i} + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600. The extra step of `i` then skips the low half.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        // The unit after the stray high surrogate is not consumed; the next round decodes it on
        // its own.
        cp = 0xFFFD;
      }
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    // Stops at the first character that does not fit, so a shorter one further on cannot slip in
    // after a gap.
    if (!PutUtf8(cp, buffer, capacity, &used)) break;
  }
  buffer[used] = 0;
  return used;
}

// Bytes up to the first zero or `n`, with anything outside ASCII replaced, so the result is
// always valid UTF-8.
size_t AsciiToUtf8(const uint8_t* s, uint64_t n, char* buffer, size_t capacity) {
  size_t used = 0;
  // Needs `capacity` of at least 1, since the zero is written even when nothing is copied;
  // ReadTextOfTag refuses 0 beforehand.
  for (uint64_t i = 0; i < n && s[i] != 0 && used + 1 < capacity; ++i) {
    buffer[used++] = s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
  }
  buffer[used] = 0;
  return used;
}

// The text of an `mluc` tag (file order): the first English record, else the first record.
bool MultiText(const uint8_t* d, uint64_t size, char* buffer, size_t capacity, size_t* length) {
  const uint32_t count = LoadBE32(d + 8);
  const uint32_t record_size = LoadBE32(d + 12);
  // The loop below reads 12 bytes of each record. Longer records are accepted and stepped over by
  // their stated size.
  if (count != 0 && record_size < 12) return false;
  if (16 + uint64_t{count} * record_size > size) return false;
  // `count` is no valid index, so it stands for "no English record yet" and lets the first match
  // win.
  uint32_t chosen = count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = d + 16 + uint64_t{i} * record_size;
    const uint64_t len = LoadBE32(r + 4), off = LoadBE32(r + 8);
    // Every record must lie inside the tag, not only the one shown.
    if (off + len > size) return false;
    if (chosen == count && r[0] == 'e' && r[1] == 'n') chosen = i;
  }
  // A tag without records is a success with empty text, and must leave here because record 0 does
  // not exist.
  if (count == 0) {
    buffer[0] = 0;
    *length = 0;
    return true;
  }
  if (chosen == count) chosen = 0;
  const uint8_t* r = d + 16 + uint64_t{chosen} * record_size;
  // Length and offset are in bytes, the offset counted from the start of the tag; halving the
  // length drops an odd last byte.
  const uint32_t len = LoadBE32(r + 4), off = LoadBE32(r + 8);
  *length = Utf16ToUtf8(d + off, len / 2, buffer, capacity);
  return true;
}

uint32_t ReadToneCurveTag(ProfileHandle profile, uint32_t signature, ToneCurve* out) {
  TagView tag{};
  if (const uint32_t s = FindTagReadBy(profile, signature, TagReader::kCurve, &tag); s != kStoreOk)
    return s;
  ToneCurve c;
  // Decoding comes before the null check, so a malformed curve is reported as such even when `out`
  // is null.
  if (!DecodeCurve(BytesOf(tag), 0, &c, nullptr)) return kStoreMalformed;
  if (out == nullptr) return kStoreBadArgument;
  *out = c;
  return kStoreOk;
}

uint32_t ReadPipelineTag(ProfileHandle profile, uint32_t signature, PipelineRecord* out) {
  TagView tag{};
  if (const uint32_t s = FindTagReadBy(profile, signature, TagReader::kPipeline, &tag);
      s != kStoreOk)
    return s;
  if (out == nullptr) return kStoreBadArgument;
  const uint8_t* d = tag.data;
  const uint64_t size = tag.size;
  // Built aside and copied out at the end, so a refusal leaves the caller's record untouched.
  Owned<PipelineRecord> r = AllocOwned<PipelineRecord>();
  if (!r) return kStoreMemory;
  // The block is raw memory: give every field, the unused channels' curves too, its default.
  new (r.get()) PipelineRecord();
  r->type = TagTypeOf(tag);
  const bool a_to_b = r->type == kTypeLutAtoB;
  const uint32_t in = d[8], outs = d[9];
  r->input_channels = d[8];
  r->output_channels = d[9];
  // An offset of 0 means the element is absent.
  const uint32_t b_at = LoadBE32(d + 12), matrix_at = LoadBE32(d + 16), m_at = LoadBE32(d + 20);
  const uint32_t clut_at = LoadBE32(d + 24), a_at = LoadBE32(d + 28);
  r->has_a = a_at != 0;
  r->has_m = m_at != 0;
  r->has_matrix = matrix_at != 0;
  r->has_clut = clut_at != 0;
  // Must precede the curve reads: the record's arrays hold kPipelineMaxChannels entries.
  if (in == 0 || outs == 0 || in > kPipelineMaxChannels || outs > kPipelineMaxChannels) {
    return kStoreMalformed;
  }
  // Channels on the PCS side (B, matrix, M) and on the device side (A); the lattice joins them.
  const uint32_t pcs_side = a_to_b ? outs : in;
  const uint32_t device_side = a_to_b ? in : outs;
  if (b_at == 0 || r->has_a != r->has_clut || (r->has_m && !r->has_matrix)) {
    return kStoreMalformed;
  }
  // Only the lattice can change the number of channels.
  if (!r->has_clut && in != outs) return kStoreMalformed;
  if (r->has_matrix && pcs_side != 3) return kStoreMalformed;
  // Every element lies after the fixed fields.
  for (uint32_t at : {b_at, matrix_at, m_at, clut_at, a_at}) {
    if (at != 0 && at < 32) return kStoreMalformed;
  }
  const TagBytes bytes = BytesOf(tag);
  if (!ReadCurveSet(bytes, b_at, pcs_side, r->b)) return kStoreMalformed;
  if (r->has_m && !ReadCurveSet(bytes, m_at, pcs_side, r->m)) return kStoreMalformed;
  if (r->has_a && !ReadCurveSet(bytes, a_at, device_side, r->a)) {
    return kStoreMalformed;
  }
  if (r->has_matrix) {
    if (uint64_t{matrix_at} + 48 > size) return kStoreMalformed;
    for (int i = 0; i < 12; ++i) {
      r->matrix[i] = static_cast<int32_t>(LoadBE32(d + matrix_at + 4 * i));
    }
  }
  if (r->has_clut) {
    // The lattice header is 20 bytes: 16 grid bytes, the precision at byte 16, and three more
    // before the values.
    if (uint64_t{clut_at} + 20 > size) return kStoreMalformed;
    const uint32_t precision = d[clut_at + 16];
    if (precision != 1 && precision != 2) return kStoreMalformed;
    // The lattice's inputs are the device side for mAB and the PCS side for mBA.
    const uint32_t clut_in = a_to_b ? in : pcs_side;
    const uint32_t clut_out = a_to_b ? pcs_side : outs;
    // Starting from the outputs makes the product count values, not nodes: 4 inputs of 9 points
    // and 3 outputs give 9^4 × 3 = 19683 values, or 39366 bytes at precision 2.
    uint64_t values = clut_out;
    for (uint32_t i = 0; i < clut_in; ++i) {
      const uint32_t g = d[clut_at + i];
      if (g < 2) return kStoreMalformed;
      r->grid[i] = d[clut_at + i];
      // At most 255^15 × 15: checked against the tag size at every step, so it never wraps.
      values *= g;
      if (values * precision > size) return kStoreMalformed;
    }
    // The loop compared the values alone with the tag size; this adds where they start.
    if (uint64_t{clut_at} + 20 + values * precision > size) return kStoreMalformed;
    r->precision = static_cast<uint8_t>(precision);
    r->clut = d + clut_at + 20;
  }
  *out = *r;
  return kStoreOk;
}

uint32_t ReadTextOfTag(ProfileHandle profile, uint32_t signature, char* buffer, size_t capacity,
                       size_t* length) {
  TagView tag{};
  if (const uint32_t s = FindTagReadBy(profile, signature, TagReader::kText, &tag); s != kStoreOk)
    return s;
  const uint32_t type = TagTypeOf(tag);
  if (buffer == nullptr || capacity == 0) return kStoreBadArgument;
  const uint8_t* d = tag.data;
  size_t written = 0;
  if (type == kTypeMultiText) {
    if (!MultiText(d, tag.size, buffer, capacity, &written)) return kStoreMalformed;
  } else if (type == kTypeDesc) {
    uint32_t count;
    // The count is taken in native order, unlike the big-endian fields of `mluc`.
    std::memcpy(&count, d + 8, 4);
    if (12 + uint64_t{count} > tag.size) return kStoreMalformed;
    written = AsciiToUtf8(d + 12, count, buffer, capacity);
  } else {
    written = AsciiToUtf8(d + 8, tag.size - 8, buffer, capacity);
  }
  if (length != nullptr) *length = written;
  return kStoreOk;
}

uint32_t ReadS15ArrayTag(ProfileHandle profile, uint32_t signature, int32_t* values,
                         uint32_t count) {
  TagView tag{};
  if (const uint32_t s = FindTagReadBy(profile, signature, TagReader::kS15Array, &tag);
      s != kStoreOk)
    return s;
  // Widened before multiplying, so a huge `count` cannot wrap and pass. A tag holding more values
  // than asked for is accepted.
  if (8 + 4 * uint64_t{count} > tag.size) return kStoreMalformed;
  if (values == nullptr) return kStoreBadArgument;
  std::memcpy(values, tag.data + 8, 4 * size_t{count});
  return kStoreOk;
}

}  // namespace

int32_t GetToneCurveTag(ProfileHandle profile, uint32_t signature, ToneCurve* out) {
  return AnswerStore(ReadToneCurveTag(profile, signature, out));
}

int32_t GetPipelineTag(ProfileHandle profile, uint32_t signature, PipelineRecord* out) {
  return AnswerStore(ReadPipelineTag(profile, signature, out));
}

int32_t GetTextOfTag(ProfileHandle profile, uint32_t signature, char* buffer, size_t capacity,
                     size_t* length) {
  return AnswerStore(ReadTextOfTag(profile, signature, buffer, capacity, length));
}

int32_t GetS15ArrayTag(ProfileHandle profile, uint32_t signature, int32_t* values, uint32_t count) {
  return AnswerStore(ReadS15ArrayTag(profile, signature, values, count));
}

}  // namespace novra
