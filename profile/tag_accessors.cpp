/*
 * Reads and builds single profile tags in their native-order blocks, and converts doubles to ICC
 * fixed-point words. A read resolves the handle, finds the tag, checks its type and minimum size
 * through the type table, then proves the table positions before filling the caller's record. A
 * write checks that the profile was created, works out the block size in 64 bits, fills a zeroed
 * block and hands it to StoreTag. The inner functions answer a store status, and the Get and Set
 * functions pass that status to AnswerStore. The fixed-point conversions stand apart and touch no
 * profile.
 */
#include "profile/tag_accessors.h"

#include <cmath>
#include <cstring>

#include "profile/tag_codecs.h"
#include "profile/tone_curve.h"

namespace novra {
namespace {

// The loaded tag of that signature whose type `accepts` takes, holding its type's fixed fields.
template <class Accepts>
uint32_t FindAccepted(ProfileHandle profile, uint32_t signature, Accepts accepts, TagView* out) {
  // The order of the tests decides which status a caller sees: bad handle, then missing tag, then
  // wrong type, then too short. `out` is written only after the last one passes.
  Profile* p = LiveProfile(profile);
  if (p == nullptr) return kStoreBadArgument;
  const TagView tag = FindTag(p, signature);
  if (tag.data == nullptr) return kStoreTagMissing;
  const TagType& row = TagTypeRow(TagTypeOf(tag));
  if (!accepts(row)) return kStoreTagWrongType;
  // Callers read the fixed fields, such as the channel counts at bytes 8 to 10, without a size
  // test of their own, so they depend on this one.
  if (tag.size < row.min_size) return kStoreMalformed;
  *out = tag;
  return kStoreOk;
}

// Each writer calls this before it looks at its other arguments, so a bad handle or a profile that
// was not created is reported ahead of a bad record or text.
uint32_t WritableProfile(ProfileHandle handle, Profile** out) {
  Profile* p = LiveProfile(handle);
  if (p == nullptr) return kStoreBadArgument;
  if (p->created == 0) return kStoreNoTags;
  *out = p;
  return kStoreOk;
}

// Nine 32-bit values at bytes 12 to 47. They are already in native order, so a plain copy is
// enough.
void ReadMatrix(const uint8_t* data, int32_t* matrix) { std::memcpy(matrix, data + 12, 36); }

// A new zeroed tag block beginning with its native type signature; null without memory.
uint8_t* NewTagBlock(uint32_t type, uint32_t size) {
  // The zero fill is part of the format work: writers leave bytes 4 to 7 unset, and the
  // description and sequence writers leave whole trailing fields to it.
  auto* block = static_cast<uint8_t*>(AllocZeroed(size));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &type, sizeof(type));
  return block;
}

void Put32(uint8_t* block, size_t at, uint32_t v) { std::memcpy(block + at, &v, sizeof(v)); }

// Copies `count` elements of `width` bytes; a table with entries needs a source.
bool CopyTable(uint8_t* block, uint64_t at, const void* src, uint64_t count, size_t width) {
  // An empty table returns before its source is looked at, so a null pointer is fine there. The
  // writers test their pointers against the same counts beforehand, which is why they can ignore
  // the result.
  if (count == 0) return true;
  if (src == nullptr) return false;
  std::memcpy(block + at, src, static_cast<size_t>(count * width));
  return true;
}

constexpr uint32_t kTagA2B0 = Sig("A2B0");

uint32_t ReadLut8Tag(ProfileHandle profile, uint32_t signature, Lut8Record* out) {
  TagView tag{};
  if (const uint32_t s = FindTagReadBy(profile, signature, TagReader::kLut8, &tag); s != kStoreOk)
    return s;
  const uint8_t* d = tag.data;
  const uint32_t in = d[8], outs = d[9], grid = d[10];
  // Counts come from the file; every table must lie inside the tag before a view is handed out.
  const uint64_t nodes = GridNodes(grid, in);
  // With nodes held to 32 bits and outs at most 255, the 64-bit sums below cannot overflow.
  if (nodes > UINT32_MAX) return kStoreMalformed;
  const uint64_t lattice_at = 48 + uint64_t{256} * in;
  const uint64_t output_at = lattice_at + nodes * outs;
  // The output tables come last, so testing their end covers the input tables and lattice too.
  // With 3 inputs, 3 outputs and 2 grid points there are 8 nodes: the lattice starts at 48 + 768 =
  // 816, the output tables at 840, and the tag needs 1608 bytes. A longer tag passes.
  if (output_at + uint64_t{256} * outs > tag.size) return kStoreMalformed;
  // Tested after the tag itself, so a missing or malformed tag is reported ahead of a null record.
  if (out == nullptr) return kStoreBadArgument;
  out->input_channels = d[8];
  out->output_channels = d[9];
  out->grid_points = d[10];
  ReadMatrix(d, out->matrix);
  out->input_tables = d + 48;
  out->lattice = d + lattice_at;
  out->output_tables = d + output_at;
  return kStoreOk;
}

uint32_t ReadLut16Tag(ProfileHandle profile, uint32_t signature, Lut16Record* out) {
  TagView tag{};
  if (const uint32_t s = FindTagReadBy(profile, signature, TagReader::kLut16, &tag); s != kStoreOk)
    return s;
  const uint8_t* d = tag.data;
  const uint32_t in = d[8], outs = d[9], grid = d[10];
  uint16_t in_entries, out_entries;
  // The entry counts are variable in this type, unlike the fixed 256 of the 8-bit one, and must be
  // read before the layout can be computed.
  std::memcpy(&in_entries, d + 48, 2);
  std::memcpy(&out_entries, d + 50, 2);
  const uint64_t nodes = GridNodes(grid, in);
  if (nodes > UINT32_MAX) return kStoreMalformed;
  // Positions in 16-bit values from byte 52.
  const uint64_t lattice_at = uint64_t{in_entries} * in;
  const uint64_t output_at = lattice_at + nodes * outs;
  const uint64_t end = output_at + uint64_t{out_entries} * outs;
  // `end` counts 16-bit values, hence the doubling. With 3 inputs, 3 outputs, 2 grid points and
  // 256 entries per table, the lattice is at value 768, the output tables at 792 and the end at
  // 1560, so the tag needs 52 + 3120 = 3172 bytes.
  if (52 + 2 * end > tag.size) return kStoreMalformed;
  if (out == nullptr) return kStoreBadArgument;
  // Byte 52 is even, so the 16-bit view is aligned as long as the block begins on an even address.
  // Pointer arithmetic from here counts in values, matching the positions above.
  const auto* values = reinterpret_cast<const uint16_t*>(d + 52);
  out->input_channels = d[8];
  out->output_channels = d[9];
  out->grid_points = d[10];
  ReadMatrix(d, out->matrix);
  out->input_entries = in_entries;
  out->output_entries = out_entries;
  out->input_tables = values;
  out->lattice = values + lattice_at;
  out->output_tables = values + output_at;
  return kStoreOk;
}

uint32_t ReadXYZTag(ProfileHandle profile, uint32_t signature, int32_t* x, int32_t* y, int32_t* z) {
  TagView tag{};
  if (const uint32_t s = FindTagReadBy(profile, signature, TagReader::kXYZ, &tag); s != kStoreOk)
    return s;
  // All three pointers are tested before the first copy, so a null among them leaves the others
  // unwritten.
  if (x == nullptr || y == nullptr || z == nullptr) return kStoreBadArgument;
  std::memcpy(x, tag.data + 8, 4);
  std::memcpy(y, tag.data + 12, 4);
  std::memcpy(z, tag.data + 16, 4);
  return kStoreOk;
}

uint32_t WriteLut8Tag(ProfileHandle profile, const Lut8Record& lut) {
  Profile* p = nullptr;
  if (const uint32_t s = WritableProfile(profile, &p); s != kStoreOk) return s;
  const uint32_t in = lut.input_channels, outs = lut.output_channels;
  const uint64_t nodes = GridNodes(lut.grid_points, in);
  // The same bound as in the reader, but here the counts come from the caller, so the fault is a
  // bad argument and not a malformed tag.
  if (nodes > UINT32_MAX) return kStoreBadArgument;
  const uint64_t lattice_at = 48 + uint64_t{256} * in;
  const uint64_t output_at = lattice_at + nodes * outs;
  const uint64_t size = output_at + uint64_t{256} * outs;
  // Tag sizes are 32-bit. Testing the 64-bit sum first keeps the casts below from cutting it and
  // allocating a block smaller than the copies need.
  if (size > UINT32_MAX) return kStoreBadArgument;
  // A null table is refused only where the counts give it entries, so a record with no grid points
  // may leave `lattice` null.
  if ((in != 0 && lut.input_tables == nullptr) || (nodes * outs != 0 && lut.lattice == nullptr) ||
      (outs != 0 && lut.output_tables == nullptr)) {
    return kStoreBadArgument;
  }
  Owned<uint8_t> block(NewTagBlock(kTypeLut8, static_cast<uint32_t>(size)));
  if (!block) return kStoreMemory;
  uint8_t* b = block.get();
  b[8] = lut.input_channels;
  b[9] = lut.output_channels;
  b[10] = lut.grid_points;
  std::memcpy(b + 12, lut.matrix, 36);
  CopyTable(b, 48, lut.input_tables, uint64_t{256} * in, 1);
  CopyTable(b, lattice_at, lut.lattice, nodes * outs, 1);
  CopyTable(b, output_at, lut.output_tables, uint64_t{256} * outs, 1);
  // release() gives up ownership at the call, so the block is not freed here whatever StoreTag
  // answers.
  return StoreTag(p, block.release(), kTagA2B0, static_cast<uint32_t>(size));
}

uint32_t WriteLut16Tag(ProfileHandle profile, const Lut16Record& lut) {
  Profile* p = nullptr;
  if (const uint32_t s = WritableProfile(profile, &p); s != kStoreOk) return s;
  const uint32_t in = lut.input_channels, outs = lut.output_channels;
  const uint64_t nodes = GridNodes(lut.grid_points, in);
  if (nodes > UINT32_MAX) return kStoreBadArgument;
  const uint64_t in_values = uint64_t{lut.input_entries} * in;
  const uint64_t lattice_values = nodes * outs;
  const uint64_t out_values = uint64_t{lut.output_entries} * outs;
  // The three counts are in 16-bit values and are doubled once here. The copies below repeat the
  // same sums, so a change to the layout must be made in both places and in ReadLut16Tag.
  const uint64_t size = 52 + 2 * (in_values + lattice_values + out_values);
  if (size > UINT32_MAX) return kStoreBadArgument;
  if ((in_values != 0 && lut.input_tables == nullptr) ||
      (lattice_values != 0 && lut.lattice == nullptr) ||
      (out_values != 0 && lut.output_tables == nullptr)) {
    return kStoreBadArgument;
  }
  Owned<uint8_t> block(NewTagBlock(kTypeLut16, static_cast<uint32_t>(size)));
  if (!block) return kStoreMemory;
  uint8_t* b = block.get();
  b[8] = lut.input_channels;
  b[9] = lut.output_channels;
  b[10] = lut.grid_points;
  std::memcpy(b + 12, lut.matrix, 36);
  std::memcpy(b + 48, &lut.input_entries, 2);
  std::memcpy(b + 50, &lut.output_entries, 2);
  CopyTable(b, 52, lut.input_tables, in_values, 2);
  CopyTable(b, 52 + 2 * in_values, lut.lattice, lattice_values, 2);
  CopyTable(b, 52 + 2 * (in_values + lattice_values), lut.output_tables, out_values, 2);
  return StoreTag(p, block.release(), kTagA2B0, static_cast<uint32_t>(size));
}

uint32_t WriteCurveTag(ProfileHandle profile, uint32_t signature, const CurveRecord& curve) {
  Profile* p = nullptr;
  if (const uint32_t s = WritableProfile(profile, &p); s != kStoreOk) return s;
  // Widened before doubling: a count of 2147483648 gives 4294967308, which the next test refuses,
  // where 32-bit arithmetic would wrap to 12.
  const uint64_t size = 12 + 2 * uint64_t{curve.count};
  if (size > UINT32_MAX || (curve.count != 0 && curve.entries == nullptr)) {
    return kStoreBadArgument;
  }
  Owned<uint8_t> block(NewTagBlock(kTypeCurve, static_cast<uint32_t>(size)));
  if (!block) return kStoreMemory;
  Put32(block.get(), 8, curve.count);
  CopyTable(block.get(), 12, curve.entries, curve.count, 2);
  return StoreTag(p, block.release(), signature, static_cast<uint32_t>(size));
}

uint32_t WriteXYZTag(ProfileHandle profile, uint32_t signature, int32_t x, int32_t y, int32_t z) {
  Profile* p = nullptr;
  if (const uint32_t s = WritableProfile(profile, &p); s != kStoreOk) return s;
  // 8 bytes of type signature and reserved space, then three 4-byte numbers.
  Owned<uint8_t> block(NewTagBlock(kTypeXYZ, 20));
  if (!block) return kStoreMemory;
  std::memcpy(block.get() + 8, &x, 4);
  std::memcpy(block.get() + 12, &y, 4);
  std::memcpy(block.get() + 16, &z, 4);
  return StoreTag(p, block.release(), signature, 20);
}

uint32_t WriteDescriptionTag(ProfileHandle profile, const char* text) {
  Profile* p = nullptr;
  if (const uint32_t s = WritableProfile(profile, &p); s != kStoreOk) return s;
  if (text == nullptr) return kStoreBadArgument;
  const size_t length = std::strlen(text);
  // ASCII count and text, then the empty Unicode part (language, count) and ScriptCode part (code,
  // count, 67 bytes): 12 + length + 1 + 78.
  if (length > UINT32_MAX - 91) return kStoreBadArgument;
  const auto size = static_cast<uint32_t>(91 + length);
  Owned<uint8_t> block(NewTagBlock(kTypeDesc, size));
  if (!block) return kStoreMemory;
  // The count includes the closing zero. For "abc" it is 4, the text fills bytes 12 to 15 and the
  // block is 94 bytes, the last 78 of them left zero.
  Put32(block.get(), 8, static_cast<uint32_t>(length + 1));
  std::memcpy(block.get() + 12, text, length + 1);
  return StoreTag(p, block.release(), Sig("desc"), size);
}

uint32_t WriteCopyrightTag(ProfileHandle profile, const char* text) {
  Profile* p = nullptr;
  if (const uint32_t s = WritableProfile(profile, &p); s != kStoreOk) return s;
  if (text == nullptr) return kStoreBadArgument;
  const size_t length = std::strlen(text);
  // This type has no count field: the text starts at byte 8 and the tag size alone gives its
  // length, so "abc" makes a 12-byte block.
  if (length > UINT32_MAX - 9) return kStoreBadArgument;
  const auto size = static_cast<uint32_t>(9 + length);
  Owned<uint8_t> block(NewTagBlock(kTypeText, size));
  if (!block) return kStoreMemory;
  std::memcpy(block.get() + 8, text, length + 1);
  return StoreTag(p, block.release(), Sig("cprt"), size);
}

uint32_t WriteSequenceTag(ProfileHandle profile, uint32_t description_count) {
  Profile* p = nullptr;
  if (const uint32_t s = WritableProfile(profile, &p); s != kStoreOk) return s;
  if (description_count != 0) return kStoreNoTags;
  // Bytes 8 to 11 are the description count, already zero from the allocation, so nothing more is
  // written.
  Owned<uint8_t> block(NewTagBlock(kTypeSequence, 12));
  if (!block) return kStoreMemory;
  return StoreTag(p, block.release(), Sig("pseq"), 12);
}

uint32_t WriteProfileHeader(ProfileHandle profile, const ProfileHeader& h) {
  Profile* p = nullptr;
  if (const uint32_t s = WritableProfile(profile, &p); s != kStoreOk) return s;
  // Fields are changed directly in the profile's header, and nothing after this point can fail, so
  // the header is not left half updated by an error.
  ProfileHeader& d = p->header;
  if (h.cmm != 0) d.cmm = h.cmm;
  // From here a zero is copied like other values; only the CMM type and the date treat zero as
  // "keep". Callers must therefore fill in the remaining fields.
  d.device_class = h.device_class;
  d.color_space = h.color_space;
  d.pcs = h.pcs;
  if (h.date[0] != 0) std::memcpy(d.date, h.date, sizeof(d.date));
  d.platform = h.platform;
  d.flags = h.flags;
  d.manufacturer = h.manufacturer;
  d.model = h.model;
  d.attributes[0] = h.attributes[0];
  d.attributes[1] = h.attributes[1];
  d.intent = h.intent;
  d.creator = h.creator;
  std::memcpy(d.words, h.words, sizeof(d.words));
  return kStoreOk;
}

}  // namespace

// Copies the first four bytes without a size test, so the view must be non-null and hold at least
// that many.
uint32_t TagTypeOf(const TagView& tag) {
  uint32_t type;
  std::memcpy(&type, tag.data, sizeof(type));
  return type;
}

uint32_t FindTagOfType(ProfileHandle profile, uint32_t signature, uint32_t type, TagView* out) {
  return FindAccepted(
      profile, signature, [type](const TagType& row) { return row.sig == type; }, out);
}

// Matches on the reader named in the type's table row, so the table decides which signatures are
// accepted.
uint32_t FindTagReadBy(ProfileHandle profile, uint32_t signature, TagReader reader, TagView* out) {
  return FindAccepted(
      profile, signature, [reader](const TagType& row) { return row.reader == reader; }, out);
}

TagBytes BytesOf(const TagView& tag) {
  return TagBytes{tag.data, tag.size, TagTypeRow(TagTypeOf(tag)).file_order};
}

uint32_t ReadCurveTag(ProfileHandle profile, uint32_t signature, CurveRecord* out) {
  // Only the sampled type: a CurveRecord has no place for a parametric function.
  TagView tag{};
  if (const uint32_t s = FindTagOfType(profile, signature, kTypeCurve, &tag); s != kStoreOk)
    return s;
  ToneCurve c;
  // Decoded into a local first, so a refused curve leaves `out` as it was.
  if (!DecodeCurve(BytesOf(tag), 0, &c, nullptr)) return kStoreMalformed;
  if (out == nullptr) return kStoreBadArgument;
  out->count = c.count;
  // A native-order tag block: its entries are native 16-bit values.
  out->entries = reinterpret_cast<const uint16_t*>(c.entries);
  return kStoreOk;
}

int32_t GetLut8Tag(ProfileHandle profile, uint32_t signature, Lut8Record* out) {
  return AnswerStore(ReadLut8Tag(profile, signature, out));
}

int32_t GetLut16Tag(ProfileHandle profile, uint32_t signature, Lut16Record* out) {
  return AnswerStore(ReadLut16Tag(profile, signature, out));
}

int32_t GetCurveTag(ProfileHandle profile, uint32_t signature, CurveRecord* out) {
  return AnswerStore(ReadCurveTag(profile, signature, out));
}

int32_t GetXYZTag(ProfileHandle profile, uint32_t signature, int32_t* x, int32_t* y, int32_t* z) {
  return AnswerStore(ReadXYZTag(profile, signature, x, y, z));
}

int32_t SetLut8Tag(ProfileHandle profile, const Lut8Record& lut) {
  return AnswerStore(WriteLut8Tag(profile, lut));
}

int32_t SetLut16Tag(ProfileHandle profile, const Lut16Record& lut) {
  return AnswerStore(WriteLut16Tag(profile, lut));
}

int32_t SetCurveTag(ProfileHandle profile, uint32_t signature, const CurveRecord& curve) {
  return AnswerStore(WriteCurveTag(profile, signature, curve));
}

int32_t SetXYZTag(ProfileHandle profile, uint32_t signature, int32_t x, int32_t y, int32_t z) {
  return AnswerStore(WriteXYZTag(profile, signature, x, y, z));
}

int32_t SetDescriptionTag(ProfileHandle profile, const char* text) {
  return AnswerStore(WriteDescriptionTag(profile, text));
}

int32_t SetCopyrightTag(ProfileHandle profile, const char* text) {
  return AnswerStore(WriteCopyrightTag(profile, text));
}

int32_t SetSequenceTag(ProfileHandle profile, uint32_t description_count) {
  return AnswerStore(WriteSequenceTag(profile, description_count));
}

int32_t SetProfileHeader(ProfileHandle profile, const ProfileHeader& h) {
  return AnswerStore(WriteProfileHeader(profile, h));
}

// The product is truncated toward zero; the limits are tested first, so the cast is always in
// range. NaN passes no test and is mapped to 0 rather than cast.
uint16_t ToFixed16(double x, uint32_t format) {
  if (std::isnan(x)) return 0;
  switch (format) {
    case kFormatS8Fixed8:
      if (x > 127.99609375) return 0x7FFF;
      if (x < -128.0) return 0x8000;
      // Converting a negative double straight to an unsigned type is undefined, so it goes through
      // int32_t, and the narrowing keeps the two's complement bits: -1.5 gives -384, stored as
      // 0xFE80.
      return static_cast<uint16_t>(static_cast<int32_t>(x * 256.0));
    case kFormatU8Fixed8:
      if (x > 255.99609375) return 0xFFFF;
      if (x < 0.0) return 0;
      // A gamma of 2.2 gives 563.2, truncated to 563 (0x0233).
      return static_cast<uint16_t>(x * 256.0);
    case kFormatS1Fixed15:
      if (x > 0.999969) return 0x7FFF;
      if (x < -1.0) return 0x8000;
      return static_cast<uint16_t>(static_cast<int32_t>(x * 32768.0));
    case kFormatU0Fixed16:
      // 1.0 has no code in this format, since it would need 65536. It saturates to 0xFFFF here.
      if (x > 0.999984741) return 0xFFFF;
      if (x < 0.0) return 0;
      return static_cast<uint16_t>(x * 65536.0);
    default:
      return 0xFFFF;
  }
}

uint32_t ToFixed32(double x, uint32_t format) {
  if (std::isnan(x)) return 0;
  switch (format) {
    case kFormatS15Fixed16:
      if (x > 32767.999984741) return 0x7FFFFFFF;
      if (x < -32768.0) return 0x80000000u;
      // The 64-bit step serves the same purpose as int32_t in ToFixed16: -1.0 becomes -65536 and
      // is stored as 0xFFFF0000, while 0.9642 gives 63189 (0xF6D5).
      return static_cast<uint32_t>(static_cast<int64_t>(x * 65536.0));
    case kFormatU16Fixed16:
      if (x > 65535.999984741) return 0xFFFFFFFFu;
      if (x < 0.0) return 0;
      return static_cast<uint32_t>(static_cast<uint64_t>(x * 65536.0));
    case kFormatS0Fixed31:
      if (x > 0.9999999995) return 0x7FFFFFFF;
      if (x < -1.0) return 0x80000000u;
      return static_cast<uint32_t>(static_cast<int64_t>(x * 2147483648.0));
    case kFormatU0Fixed32:
      // At the limit itself the product is about 4294967295.1, which still truncates into 32 bits;
      // larger inputs, 1.0 included, saturate.
      if (x > 0.9999999998) return 0xFFFFFFFFu;
      if (x < 0.0) return 0;
      return static_cast<uint32_t>(static_cast<uint64_t>(x * 4294967296.0));
    default:
      return 0xFFFFFFFFu;
  }
}

}  // namespace novra
