#include "profile/tag_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "base/sig.h"
#include "profile/profile.h"
#include "profile/tag_codecs.h"

namespace novra {
namespace {

constexpr uint32_t kTagWtpt = Sig("wtpt");
constexpr uint32_t kTagBkpt = Sig("bkpt");
constexpr uint32_t kTagITRC = Sig("iTRC");

// The signatures a selection other than kSelectAll can load; bit i of a KnownTagSet is kKnown[i].
constexpr uint32_t kKnown[] = {kTagWtpt,    kTagBkpt,    kTagITRC,    Sig("rXYZ"), Sig("gXYZ"),
                               Sig("bXYZ"), Sig("rTRC"), Sig("gTRC"), Sig("bTRC"), Sig("A2B0"),
                               Sig("A2B1"), Sig("A2B2"), Sig("B2A0"), Sig("B2A1"), Sig("B2A2")};
constexpr int kKnownCount = sizeof(kKnown) / sizeof(kKnown[0]);
static_assert(kKnownCount <= 16, "a KnownTagSet has a bit for each");
constexpr KnownTagSet kAllKnown = (1u << kKnownCount) - 1;

// The place of a known signature in kKnown, or -1.
int KnownIndex(uint32_t signature) {
  for (int i = 0; i < kKnownCount; ++i) {
    if (kKnown[i] == signature) return i;
  }
  return -1;
}

KnownTagSet KnownBit(uint32_t signature) {
  const int i = KnownIndex(signature);
  return i < 0 ? 0 : static_cast<KnownTagSet>(1u << i);
}

enum class TagClass { kSkipped, kCompanion, kWanted };

TagClass Classify(uint32_t s, int32_t selection) {
  if (selection == kSelectAll) return TagClass::kWanted;
  const uint32_t m = static_cast<uint32_t>(selection);
  // The media white point comes with every selection: the PCS connection needs it whatever model
  // is used. Loaded this way it does not count as finding the selection.
  TagClass c = s == kTagWtpt ? TagClass::kCompanion : TagClass::kSkipped;
  if ((m & kSelectWhitePoint) && s == kTagWtpt) c = TagClass::kWanted;
  if ((m & kSelectBlackPoint) && s == kTagBkpt) c = TagClass::kWanted;
  if ((m & kSelectITRC) && s == kTagITRC) c = TagClass::kWanted;
  if (m & kSelectMatrixTrc) {
    switch (s) {
      case Sig("rXYZ"):
      case Sig("gXYZ"):
      case Sig("bXYZ"):
      case Sig("rTRC"):
      case Sig("gTRC"):
      case Sig("bTRC"):
        c = TagClass::kWanted;
        break;
      default:
        break;
    }
  }
  struct LutBit {
    uint32_t bits, sig;
  };
  static constexpr LutBit kLuts[] = {{kSelectA2B0, Sig("A2B0")}, {kSelectA2B1, Sig("A2B1")},
                                     {kSelectA2B2, Sig("A2B2")}, {kSelectB2A0, Sig("B2A0")},
                                     {kSelectB2A1, Sig("B2A1")}, {kSelectB2A2, Sig("B2A2")}};
  // One lattice tag per selection: the direction and intent bits together name it, and a mask
  // with two intent bits names none.
  for (const LutBit& l : kLuts) {
    if ((m & kSelectLutTag) == l.bits && s == l.sig) c = TagClass::kWanted;
  }
  return c;
}

// The known signatures a selection loads (wanted or companion), and those it wants.
KnownTagSet PickedBy(int32_t selection, bool wanted_only) {
  if (selection == kSelectAll) return kAllKnown;
  KnownTagSet set = 0;
  for (int i = 0; i < kKnownCount; ++i) {
    const TagClass c = Classify(kKnown[i], selection);
    if (c == TagClass::kWanted || (!wanted_only && c == TagClass::kCompanion)) {
      set = static_cast<KnownTagSet>(set | (1u << i));
    }
  }
  return set;
}

bool Visible(const LoadedView& view, uint32_t signature) {
  return view.selection == kSelectAll || (KnownBit(signature) & view.picked) != 0;
}

uint32_t CountOf(const TagTable& t, KnownTagSet set) {
  uint32_t n = 0;
  for (int i = 0; i < kKnownCount; ++i) {
    if (set & (1u << i)) n += t.known_count[i];
  }
  return n;
}

// What a decoded block costs a profile: its bytes and its record. Counting the record keeps a
// table of many tiny distinct blocks from costing more than the bytes it names; an image whose
// blocks do not overlap never comes near twice its size by this count, as each block has a
// 12-byte entry of its own besides its bytes.
uint64_t DecodedCost(const TagBlock& b) { return uint64_t{b.size} + sizeof(TagBlock); }

// How much the distinct blocks of one load may take together. Tags that do not overlap fit in
// the image, so twice its size leaves room for odd but harmless layouts while a table naming one
// large tag under many different sizes cannot multiply it. The decoded blocks kept between loads
// stay within it too.
uint64_t DecodedBudget(uint32_t declared) { return uint64_t{declared} * 2; }

uint64_t KeyOf(uint32_t offset, uint32_t size) { return uint64_t{offset} << 32 | size; }

// Entries that name the same bytes as the entry before them (the usual shape of a padded table)
// join its block at once; the (offset, size) keys of the others are sorted and made unique, and
// each of those entries finds its block among them.
bool GroupBlocks(const uint8_t* table, TagTable* t) {
  const uint32_t n = t->entry_count;
  auto key_at = [table](uint32_t i) {
    const uint8_t* e = table + size_t{kTagEntrySize} * i;
    return KeyOf(LoadBE32(e + 4), LoadBE32(e + 8));
  };
  uint32_t heads = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i == 0 || key_at(i) != key_at(i - 1)) ++heads;
  }
  Owned<uint64_t> keyed = AllocOwned<uint64_t>(heads == 0 ? 1 : heads);
  if (!keyed) return false;
  uint64_t* keys = keyed.get();
  uint32_t at = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i == 0 || key_at(i) != key_at(i - 1)) keys[at++] = key_at(i);
  }
  std::sort(keys, keys + heads);
  const auto distinct = static_cast<uint32_t>(std::unique(keys, keys + heads) - keys);
  t->blocks.reset(
      static_cast<TagBlock*>(AllocZeroed(sizeof(TagBlock) * (distinct ? distinct : 1))));
  if (!t->blocks) return false;
  t->block_count = distinct;
  for (uint32_t b = 0; b < distinct; ++b) {
    t->blocks.get()[b].offset = static_cast<uint32_t>(keys[b] >> 32);
    t->blocks.get()[b].size = static_cast<uint32_t>(keys[b]);
  }
  for (uint32_t i = 0; i < n; ++i) {
    TagEntry& e = t->entries.get()[i];
    if (i > 0 && key_at(i) == key_at(i - 1)) {
      e.block = t->entries.get()[i - 1].block;
    } else {
      e.block = static_cast<uint32_t>(std::lower_bound(keys, keys + distinct, key_at(i)) - keys);
    }
  }
  return true;
}

// The signature index: runs of one signature collapse as the blocks do, the rest are sorted.
bool IndexSignatures(TagTable* t) {
  const uint32_t n = t->entry_count;
  const TagEntry* e = t->entries.get();
  uint32_t heads = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i == 0 || e[i].signature != e[i - 1].signature) ++heads;
  }
  Owned<uint64_t> keyed = AllocOwned<uint64_t>(heads == 0 ? 1 : heads);
  if (!keyed) return false;
  uint64_t* k = keyed.get();
  uint32_t at = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i == 0 || e[i].signature != e[i - 1].signature)
      k[at++] = uint64_t{e[i].signature} << 32 | i;
  }
  // By signature, then entry: the first of each signature leads its group.
  std::sort(k, k + heads);
  uint32_t distinct = 0;
  for (uint32_t i = 0; i < heads; ++i) {
    if (i == 0 || (k[i] >> 32) != (k[i - 1] >> 32)) ++distinct;
  }
  t->signatures = AllocOwned<SignatureRun>(distinct == 0 ? 1 : distinct);
  if (!t->signatures) return false;
  t->signature_count = distinct;
  at = 0;
  for (uint32_t i = 0; i < heads; ++i) {
    if (i == 0 || (k[i] >> 32) != (k[i - 1] >> 32)) {
      t->signatures.get()[at++] =
          SignatureRun{static_cast<uint32_t>(k[i] >> 32), static_cast<uint32_t>(k[i])};
    }
  }
  return true;
}

// Frees the decoded blocks a load of `picked` does not use.
void DropDecodedOutside(TagTable* t, KnownTagSet picked) {
  for (uint32_t i = 0; i < t->block_count; ++i) {
    TagBlock& b = t->blocks.get()[i];
    if (b.data == nullptr || (b.known & picked) != 0) continue;
    Free(b.data);
    b.data = nullptr;
    t->decoded_cost -= DecodedCost(b);
  }
}

}  // namespace

void DestroyTagTable(TagTable* t) {
  if (t == nullptr) return;
  for (uint32_t i = 0; i < t->block_count; ++i) Free(t->blocks.get()[i].data);
  t->~TagTable();
  Free(t);
}

// Checks that the header, the tag count, the whole tag table and every tag's data lie inside the
// image's declared size, and that the declared size lies inside the bytes present. Sums are formed
// in 64 bits so no offset can wrap.
bool ImageLayoutIsSound(const uint8_t* image, size_t bound, uint32_t declared) {
  if (declared > bound || declared < kTagTableOffset) return false;
  const uint32_t n = LoadBE32(image + kHeaderSize);
  const uint64_t table_end = kTagTableOffset + uint64_t{kTagEntrySize} * n;
  if (table_end > declared) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = image + kTagTableOffset + size_t{kTagEntrySize} * i;
    const uint64_t offset = LoadBE32(e + 4);
    const uint64_t size = LoadBE32(e + 8);
    if (offset + size > declared) return false;
  }
  return true;
}

uint32_t ParseTagTable(const uint8_t* image, size_t bound, uint32_t declared, TagTablePtr* out) {
  if (!ImageLayoutIsSound(image, bound, declared)) return kStoreMalformed;
  void* block = AllocZeroed(sizeof(TagTable));
  if (block == nullptr) return kStoreMemory;
  TagTablePtr t(new (block) TagTable());
  t->declared = declared;
  t->entry_count = LoadBE32(image + kHeaderSize);
  const uint32_t n = t->entry_count;
  t->entries = AllocOwned<TagEntry>(n == 0 ? 1 : n);
  if (!t->entries) return kStoreMemory;
  const uint8_t* table = image + kTagTableOffset;
  for (uint32_t i = 0; i < n; ++i) {
    t->entries.get()[i].signature = LoadBE32(table + size_t{kTagEntrySize} * i);
  }
  if (!GroupBlocks(table, t.get()) || !IndexSignatures(t.get())) return kStoreMemory;
  for (uint32_t i = 0; i < n; ++i) {
    const TagEntry& e = t->entries.get()[i];
    const int k = KnownIndex(e.signature);
    if (k < 0) continue;
    TagBlock& b = t->blocks.get()[e.block];
    b.known = static_cast<KnownTagSet>(b.known | (1u << k));
    ++t->known_count[k];
  }
  for (uint32_t i = 0; i < t->block_count; ++i) {
    TagBlock& b = t->blocks.get()[i];
    // A tag too short for its own type signature, or for the fields its type defines, would make
    // the conversion and every later reader guess at bytes that are not there.
    b.malformed = b.size < kTagPrefixSize || b.size < MinimumTagSize(LoadBE32(image + b.offset));
  }
  *out = std::move(t);
  return 0;
}

uint32_t LoadSelection(TagTable* t, const uint8_t* image, int32_t selection, LoadedView* view) {
  const bool all = selection == kSelectAll;
  *view = LoadedView{selection, PickedBy(selection, false), 0, 0};
  auto selected = [&](const TagBlock& b) { return all || (b.known & view->picked) != 0; };
  // Checked before anything is decoded: a selected entry too short for its type spoils the load,
  // as does a set of distinct blocks larger than the budget.
  uint64_t cost = 0, missing = 0;
  for (uint32_t i = 0; i < t->block_count; ++i) {
    const TagBlock& b = t->blocks.get()[i];
    if (!selected(b)) continue;
    if (b.malformed) return kStoreMalformed;
    cost += DecodedCost(b);
    if (b.data == nullptr) missing += DecodedCost(b);
  }
  const uint64_t budget = DecodedBudget(t->declared);
  if (cost > budget) return kStoreMalformed;
  if (missing != 0) {
    // Blocks decoded for other selections stay for the loads that come back to them, unless they
    // and this selection's would pass the budget together.
    // (Under kSelectAll every block is selected, and the check above bounds them all.)
    if (!all && t->decoded_cost + missing > budget) DropDecodedOutside(t, view->picked);
    // In table order, so that a load that runs out of memory keeps the entries before the one it
    // could not decode.
    uint32_t visible = 0;
    for (uint32_t i = 0; i < t->entry_count; ++i) {
      const TagEntry& e = t->entries.get()[i];
      if (!Visible(*view, e.signature)) continue;
      TagBlock& b = t->blocks.get()[e.block];
      if (b.data == nullptr) {
        b.data = static_cast<uint8_t*>(AllocZeroed(b.size));
        if (b.data == nullptr) {
          view->limit = i;
          view->count = visible;
          return kStoreMemory;
        }
        ConvertTag(image + b.offset, b.data, LoadBE32(image + b.offset), b.size);
        t->decoded_cost += DecodedCost(b);
      }
      ++visible;
    }
  }
  view->limit = t->entry_count;
  view->count = all ? t->entry_count : CountOf(*t, view->picked);
  const bool found = all ? view->count > 0 : CountOf(*t, PickedBy(selection, true)) > 0;
  return view->count > 0 && found ? 0u : static_cast<uint32_t>(kStoreNoTags);
}

TagView FindLoadedTag(const TagTable& t, const LoadedView& view, uint32_t signature) {
  if (!Visible(view, signature)) return TagView{nullptr, 0, signature};
  const SignatureRun* runs = t.signatures.get();
  const SignatureRun* run =
      std::lower_bound(runs, runs + t.signature_count, signature,
                       [](const SignatureRun& r, uint32_t s) { return r.signature < s; });
  if (run == runs + t.signature_count || run->signature != signature || run->first >= view.limit) {
    return TagView{nullptr, 0, signature};
  }
  const TagBlock& b = t.blocks.get()[t.entries.get()[run->first].block];
  return TagView{b.data, b.size, signature};
}

bool NextLoadedTag(const TagTable& t, const LoadedView& view, uint32_t* entry, TagView* out) {
  for (uint32_t i = *entry; i < view.limit; ++i) {
    const TagEntry& e = t.entries.get()[i];
    if (!Visible(view, e.signature)) continue;
    const TagBlock& b = t.blocks.get()[e.block];
    *out = TagView{b.data, b.size, e.signature};
    *entry = i + 1;
    return true;
  }
  *entry = view.limit;
  return false;
}

}  // namespace novra
