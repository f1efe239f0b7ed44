// Typed access to single tags of a profile: readers that find a loaded tag, check its type and hand
// out a view of its native-order contents; writers that build a tag block and store it in a
// created profile; the header writer; and the float to fixed-point conversions of the ICC encoding.
//
// Every accessor returns 1 on success and 0 on failure with the code in the store error value
// (profile/profile.h); each is a shell around a status-answering reader or writer: 101 no tag of
// that signature is loaded, 102 the tag has another type, 5 the tag's counts reach past its size,
// 11 a bad handle or argument, 12 a writer on a profile that is not created, 1 out of memory. On
// failure the output is left untouched.
//
// Views point into the tag block the profile holds. They stay valid until the profile's tags are
// reloaded (LoadProfileTags), that tag is replaced by a writer, or the profile is closed. All
// values are native-order numbers; no reader copies table data. A reader only proves that every
// table it points at lies inside the tag: counts of zero (no channels, no grid points, no entries)
// pass, and a colour model must check that the counts are ones it can use.
#ifndef NOVRA_PROFILE_TAG_ACCESSORS_H_
#define NOVRA_PROFILE_TAG_ACCESSORS_H_

#include <cstdint>

#include "base/grid_nodes.h"
#include "profile/profile.h"
#include "profile/tag_types.h"

namespace novra {

// View of an `mft1` tag (8-bit lattice): tables of 8-bit values.
struct Lut8Record {
  uint8_t input_channels;   // byte 8
  uint8_t output_channels;  // byte 9
  uint8_t grid_points;      // byte 10: points per input dimension
  int32_t matrix[9];        // s15Fixed16, row by row (bytes 12 to 47)
  // input_channels tables of 256 entries, one after another, from byte 48.
  const uint8_t* input_tables;
  // grid_points ^ input_channels nodes of output_channels values; first input channel slowest, a
  // node's outputs adjacent.
  const uint8_t* lattice;
  // output_channels tables of 256 entries.
  const uint8_t* output_tables;
};

// View of an `mft2` tag (16-bit lattice): tables of 16-bit values.
struct Lut16Record {
  uint8_t input_channels;   // byte 8
  uint8_t output_channels;  // byte 9
  uint8_t grid_points;      // byte 10
  int32_t matrix[9];        // bytes 12 to 47
  uint16_t input_entries;   // entries per input table (bytes 48 to 49)
  uint16_t output_entries;  // entries per output table (bytes 50 to 51)
  // input_channels tables of input_entries values, from byte 52.
  const uint16_t* input_tables;
  // grid_points ^ input_channels nodes of output_channels values, laid out as in Lut8Record.
  const uint16_t* lattice;
  // output_channels tables of output_entries values.
  const uint16_t* output_tables;
};

// View of a `curv` tag: count 0 is the identity, 1 a gamma in u8Fixed8 (entries[0] / 256), more a
// curve sampled at count evenly spaced inputs.
struct CurveRecord {
  uint32_t count;
  const uint16_t* entries;  // from byte 12; null when count is 0
};

// Fixed-point formats of ToFixed16 and ToFixed32.
enum FixedFormat : uint32_t {
  kFormatS8Fixed8 = 0x10101,
  kFormatU8Fixed8 = 0x10102,
  kFormatS1Fixed15 = 0x10103,
  kFormatU0Fixed16 = 0x10104,
  kFormatS15Fixed16 = 0x10201,
  kFormatU16Fixed16 = 0x10202,
  kFormatS0Fixed31 = 0x10203,
  kFormatU0Fixed32 = 0x10204,
};

// The native type signature a loaded tag starts with.
uint32_t TagTypeOf(const TagView& tag);

// The loaded tag of that signature, in `out`, when its type is `type` (FindTagOfType) or one that
// `reader` decodes (FindTagReadBy, profile/tag_types.h) and it holds the type's fixed fields.
// Statuses, the store error left alone: kStoreOk, or 101, 102, 5 or 11.
uint32_t FindTagOfType(ProfileHandle profile, uint32_t signature, uint32_t type, TagView* out);
uint32_t FindTagReadBy(ProfileHandle profile, uint32_t signature, TagReader reader, TagView* out);

// A loaded tag's bytes, in the order its type keeps them.
TagBytes BytesOf(const TagView& tag);

// Readers. Any tag signature may be asked for; the tags they serve are A2B0..B2A2 for the two LUT
// readers, rTRC, gTRC, bTRC and iTRC for curves, wtpt, bkpt and the colorants for XYZ.
int32_t GetLut8Tag(ProfileHandle profile, uint32_t signature, Lut8Record* out);
int32_t GetLut16Tag(ProfileHandle profile, uint32_t signature, Lut16Record* out);
int32_t GetCurveTag(ProfileHandle profile, uint32_t signature, CurveRecord* out);
// GetCurveTag answering its status (kStoreOk or the code GetCurveTag would record) and leaving the
// store error alone: for callers that look for a tag a profile need not have.
uint32_t ReadCurveTag(ProfileHandle profile, uint32_t signature, CurveRecord* out);
// The first XYZ number of the tag, s15Fixed16.
int32_t GetXYZTag(ProfileHandle profile, uint32_t signature, int32_t* x, int32_t* y, int32_t* z);

// Writers, for created profiles. Records are read and copied; the caller keeps them. A writer
// replaces an existing tag of its signature in place. The LUT writers write `A2B0`.
int32_t SetLut8Tag(ProfileHandle profile, const Lut8Record& lut);
int32_t SetLut16Tag(ProfileHandle profile, const Lut16Record& lut);
int32_t SetCurveTag(ProfileHandle profile, uint32_t signature, const CurveRecord& curve);
int32_t SetXYZTag(ProfileHandle profile, uint32_t signature, int32_t x, int32_t y, int32_t z);
int32_t SetDescriptionTag(ProfileHandle profile, const char* text);
int32_t SetCopyrightTag(ProfileHandle profile, const char* text);
// A profile sequence description with no descriptions; any other count is refused with 12.
int32_t SetSequenceTag(ProfileHandle profile, uint32_t description_count);
// Copies the CMM type (when non-zero), class, spaces, date (when its year is non-zero), bytes 40 to
// 67 and 80 to 99. Size, version, `acsp` and the illuminant keep the profile's own values.
int32_t SetProfileHeader(ProfileHandle profile, const ProfileHeader& header);

// Clamped, truncating conversions; an unknown format gives all ones, and NaN gives 0.
uint16_t ToFixed16(double x, uint32_t format);
uint32_t ToFixed32(double x, uint32_t format);

}  // namespace novra

#endif  // NOVRA_PROFILE_TAG_ACCESSORS_H_
