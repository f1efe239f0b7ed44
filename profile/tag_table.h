// A profile image's tag table, read once and kept: which block of bytes each entry names, every
// distinct (offset, size) decoded at most once into native order, and an index by signature.
// Loading a selection then costs the distinct blocks it touches, not the entries of the table, so
// a table that names one tag millions of times is read once per open instead of at every load.
//
// The loaded set of a selection is not copied anywhere: it is the table's entries, in table order,
// that the selection loads, up to `limit` (the whole table unless memory ran out part way).
#ifndef NOVRA_PROFILE_TAG_TABLE_H_
#define NOVRA_PROFILE_TAG_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/alloc.h"

namespace novra {

// A loaded tag as readers see it: its native-order bytes (type signature first), valid until the
// next load of the profile, a writer replacing that tag, or the close. `data` is null for a tag
// that is not loaded.
struct TagView {
  const uint8_t* data;
  uint32_t size;
  uint32_t signature;
};

// The tags a selection loads besides any signature at all under kSelectAll (-1): the white point,
// the black point, the private curve, the six colorant and curve tags and the six lattice tags,
// one bit each.
using KnownTagSet = uint16_t;

struct TagEntry {
  uint32_t signature;
  uint32_t block;  // index into the table's blocks
};

// One distinct (offset, size) of the table.
struct TagBlock {
  uint8_t* data;  // decoded copy (owned), or null until a load needs it
  uint32_t offset, size;
  KnownTagSet known;  // the known signatures that name it
  bool malformed;     // too short for its type signature or its type's fixed fields
};

struct SignatureRun {
  uint32_t signature;
  uint32_t first;  // the first entry of that signature
};

struct TagTable {
  uint32_t declared;  // the image's declared size
  uint32_t entry_count;
  uint32_t block_count;
  uint32_t signature_count;
  Owned<TagEntry> entries;         // table order
  Owned<TagBlock> blocks;          // ordered by (offset, size)
  Owned<SignatureRun> signatures;  // ordered by signature
  uint32_t known_count[16];        // entries of each known signature
  uint64_t decoded_cost;           // what the decoded blocks hold, as DecodedCost counts it
};

void DestroyTagTable(TagTable* table);
struct TagTableDeleter {
  void operator()(TagTable* t) const { DestroyTagTable(t); }
};
using TagTablePtr = std::unique_ptr<TagTable, TagTableDeleter>;

// What the last load made visible: the entries before `limit` whose signature `picked` holds (all
// of them under kSelectAll).
struct LoadedView {
  int32_t selection;
  KnownTagSet picked;
  uint32_t limit;
  uint32_t count;  // the entries visible
};

// Reads the tag table of `image` (`bound` bytes present, `declared` its size field). 0 with the
// table in `out`, 5 when the header, the table or an entry's bytes do not lie inside the declared
// size and the declared size inside the bytes present, 1 without memory.
uint32_t ParseTagTable(const uint8_t* image, size_t bound, uint32_t declared, TagTablePtr* out);

// Whether the table of `image` lies inside its declared size, and that inside the bytes present.
bool ImageLayoutIsSound(const uint8_t* image, size_t bound, uint32_t declared);

// Loads `selection` from the table (decoding, from `image`, the blocks it needs that are not yet
// decoded) and describes the result in `view`. Answers the store code: 0 when some tag loaded and
// the selection was found; 5 when a selected entry is too short for its type or the distinct
// blocks would take more than twice the image (nothing visible then); 1 when memory ran out (the
// entries before the first one that could not be decoded stay visible); 12 when nothing the
// selection wants is there (the companion white point may be visible).
uint32_t LoadSelection(TagTable* table, const uint8_t* image, int32_t selection, LoadedView* view);

// The first visible entry of that signature.
TagView FindLoadedTag(const TagTable& table, const LoadedView& view, uint32_t signature);

// The visible entry at or after `*entry`, moving `*entry` past it; false at the end.
bool NextLoadedTag(const TagTable& table, const LoadedView& view, uint32_t* entry, TagView* out);

}  // namespace novra

#endif  // NOVRA_PROFILE_TAG_TABLE_H_
