// The tag types the store knows, one row each: the type signature, the fewest bytes a tag of the
// type can have, its byte-order conversion between a profile image (big-endian) and the store's
// block, and the decoder that reads it. A second table gives the types each tag of a colour model
// may carry. Adding a type is a row here and its decoder; a type without a row is carried as
// opaque bytes.
//
// Most types are fixed runs of numbers and are held in native order once loaded. `mAB `, `mBA `
// and `mluc` locate their parts through offsets inside the tag, so the store keeps them in file
// order and their decoders read each field where it lies. A TagBytes view knows which of the two
// it holds, so one decoder serves a tag of its own and the same type nested inside another (the
// curves of a pipeline).
#ifndef NOVRA_PROFILE_TAG_TYPES_H_
#define NOVRA_PROFILE_TAG_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"
#include "base/sig.h"

namespace novra {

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
// Version-4 types.
constexpr uint32_t kTypeParametric = Sig("para");
constexpr uint32_t kTypeLutAtoB = Sig("mAB ");
constexpr uint32_t kTypeLutBtoA = Sig("mBA ");
constexpr uint32_t kTypeMultiText = Sig("mluc");
constexpr uint32_t kTypeS15Array = Sig("sf32");

// The decoder that reads a type. Types sharing a decoder are read by the same accessor.
enum class TagReader : uint8_t {
  kNone,      // carried, never read
  kXYZ,       // GetXYZTag
  kCurve,     // DecodeCurve (profile/tone_curve.h): `curv` and `para`
  kLut8,      // GetLut8Tag
  kLut16,     // GetLut16Tag
  kPipeline,  // GetPipelineTag: `mAB ` and `mBA `
  kText,      // GetTextOfTag: `mluc`, `desc` and `text`
  kS15Array,  // GetS15ArrayTag
};

// Converts bytes [8, end) of a tag between file and native order; `src` and `dst` are separate
// blocks of at least `end` bytes. The prefix is converted by ConvertTag for every type.
using ConvertFn = void (*)(const uint8_t* src, uint8_t* dst, size_t end);

struct TagType {
  uint32_t sig;
  uint32_t min_size;  // holds every field the conversion touches and the decoder reads first
  ConvertFn convert;
  TagReader reader;
  bool file_order;  // held as in the image: the decoder reads big-endian fields
};

// The row of `type`; for a type without one, the row of opaque bytes (prefix only, copied, no
// reader).
const TagType& TagTypeRow(uint32_t type);

// The fewest bytes a tag of this type can have and still hold the fields its conversion touches.
uint32_t MinimumTagSize(uint32_t type);

// Converts a tag of `size` bytes from `src` into `dst` (separate blocks of at least `size` bytes).
// `type` is the tag's type signature in native order: the decoded one when reading, the in-memory
// one when writing. The destination's prefix and the fields of the type are written; every other
// destination byte is left as it was. Nothing at or past `size` is read or written, even when the
// size is below the type's minimum (such a tag is refused by the store before it gets here).
void ConvertTag(const void* src, void* dst, uint32_t type, uint32_t size);

// The types a colour-model tag may carry, as its model reads them: the lattice tags an `mft1`, an
// `mft2` or the pipeline of their direction, the colorants and white and black points an XYZ
// number, the three tone curves either curve type and the private curve `curv` only. A tag outside
// the table carries nothing the models read (count 0).
struct TagCarries {
  uint32_t tag;
  uint32_t count;     // 0 for a tag outside the table
  uint32_t types[3];  // the last one repeated where there are fewer
};

// The tags of the colour models and the types each may carry; the last type is repeated where a
// tag carries fewer than three.
inline constexpr TagCarries kModelTags[] = {
    {Sig("A2B0"), 3, {kTypeLut8, kTypeLut16, kTypeLutAtoB}},
    {Sig("A2B1"), 3, {kTypeLut8, kTypeLut16, kTypeLutAtoB}},
    {Sig("A2B2"), 3, {kTypeLut8, kTypeLut16, kTypeLutAtoB}},
    {Sig("B2A0"), 3, {kTypeLut8, kTypeLut16, kTypeLutBtoA}},
    {Sig("B2A1"), 3, {kTypeLut8, kTypeLut16, kTypeLutBtoA}},
    {Sig("B2A2"), 3, {kTypeLut8, kTypeLut16, kTypeLutBtoA}},
    {Sig("rXYZ"), 1, {kTypeXYZ, kTypeXYZ, kTypeXYZ}},
    {Sig("gXYZ"), 1, {kTypeXYZ, kTypeXYZ, kTypeXYZ}},
    {Sig("bXYZ"), 1, {kTypeXYZ, kTypeXYZ, kTypeXYZ}},
    {Sig("wtpt"), 1, {kTypeXYZ, kTypeXYZ, kTypeXYZ}},
    {Sig("bkpt"), 1, {kTypeXYZ, kTypeXYZ, kTypeXYZ}},
    {Sig("rTRC"), 2, {kTypeCurve, kTypeParametric, kTypeParametric}},
    {Sig("gTRC"), 2, {kTypeCurve, kTypeParametric, kTypeParametric}},
    {Sig("bTRC"), 2, {kTypeCurve, kTypeParametric, kTypeParametric}},
    {Sig("iTRC"), 1, {kTypeCurve, kTypeCurve, kTypeCurve}},
};

// Constant where the tag is: a table walk can test its entries against constants.
constexpr TagCarries CarriesOf(uint32_t tag) {
  for (const TagCarries& c : kModelTags) {
    if (c.tag == tag) return c;
  }
  return TagCarries{tag, 0, {}};
}

inline bool Carries(const TagCarries& c, uint32_t type) {
  return c.count != 0 && (type == c.types[0] || type == c.types[1] || type == c.types[2]);
}

inline bool TagMayCarry(uint32_t tag, uint32_t type) { return Carries(CarriesOf(tag), type); }

// A bounded view of tag bytes that knows their order. Reads past the end fail instead of
// overrunning.
struct TagBytes {
  const uint8_t* data;
  uint64_t size;
  bool file_order;  // big-endian as in the image; native otherwise
};

inline bool Read16(const TagBytes& v, uint64_t at, uint16_t* out) {
  if (at + 2 > v.size) return false;
  if (v.file_order) {
    *out = LoadBE16(v.data + at);
  } else {
    std::memcpy(out, v.data + at, 2);
  }
  return true;
}

inline bool Read32(const TagBytes& v, uint64_t at, uint32_t* out) {
  if (at + 4 > v.size) return false;
  if (v.file_order) {
    *out = LoadBE32(v.data + at);
  } else {
    std::memcpy(out, v.data + at, 4);
  }
  return true;
}

}  // namespace novra

#endif  // NOVRA_PROFILE_TAG_TYPES_H_
