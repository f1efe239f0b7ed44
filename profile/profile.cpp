#include "profile/profile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "base/byte_order.h"
#include "base/file_ptr.h"
#include "base/local_time.h"
#include "base/regular_file.h"
#include "base/thread_value.h"
#include "profile/profile_registry.h"
#include "profile/profile_writer.h"
#include "profile/tag_accessors.h"
#include "profile/tag_codecs.h"

namespace novra {
namespace {

// The store error is one value for all threads, atomic so that concurrent failures overwrite each
// other cleanly. Each thread also keeps the code of its own latest store failure: internal callers
// read their own call's reason there, which no other thread can overwrite or clear between the
// failure and the read.
std::atomic<uint32_t> g_store_error{0};

uint32_t OwnStoreError() { return static_cast<uint32_t>(ThreadValue(ThreadSlot::kStoreError)); }
// Without a storage slot (possible only in a program linking the library statically, never in the
// DLL) the thread's own code stays 0: its reader then sees no reason rather than another thread's.
void SetOwnStoreError(uint32_t code) { (void)SetThreadValue(ThreadSlot::kStoreError, code); }

void RecordStoreError(uint32_t code) {
  g_store_error = code;
  SetOwnStoreError(code);
}

constexpr uint32_t kTagWtpt = Sig("wtpt");
constexpr uint32_t kTagBkpt = Sig("bkpt");
constexpr uint32_t kTagITRC = Sig("iTRC");

void FreeTags(Profile* p) {
  TagNode* node = p->tags;
  while (node != nullptr) {
    TagNode* next = node->next;
    if (!node->borrowed) Free(node->data);
    Free(node);
    node = next;
  }
  p->tags = nullptr;
  p->tag_count = 0;
}

// A created profile owns its image; an opened file's image is its own copy too. Only a caller's
// memory image (opened, no path) is borrowed.
bool OwnsImage(const Profile* p) { return p->created != 0 || p->path != nullptr; }

void DropImage(Profile* p) {
  if (OwnsImage(p)) Free(const_cast<uint8_t*>(p->image));
  p->image = nullptr;
  p->image_bound = 0;
}

// Before a node's own block is replaced: the first later node sharing it becomes its owner, or the
// block is freed when none does.
void HandOverBlock(TagNode* owner) {
  for (TagNode* n = owner->next; n != nullptr; n = n->next) {
    if (n->borrowed && n->data == owner->data) {
      n->borrowed = false;
      return;
    }
  }
  Free(owner->data);
}

ProfilePtr NewProfile() {
  void* block = AllocZeroed(sizeof(Profile));
  if (block == nullptr) {
    RecordStoreError(kStoreMemory);
    return nullptr;
  }
  ProfilePtr p(new (block) Profile());
  SetNewProfileHeader(&p->header);
  return p;
}

char* CopyString(const char* s) {
  const size_t n = std::strlen(s) + 1;
  auto* copy = static_cast<char*>(Alloc(n));
  if (copy != nullptr) std::memcpy(copy, s, n);
  return copy;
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

// Frees the copy of a created profile's save file when LoadProfileTags returns, however it returns.
struct TemporaryImage {
  Profile* p;
  bool active;
  ~TemporaryImage() {
    if (active) DropImage(p);
  }
};

// One entry of the tag table that the selection loads: where its bytes lie, its place in load
// order, and the block decoded for it (set on the first entry of each group naming the same bytes).
struct LoadEntry {
  uint32_t offset, size, order;
  uint8_t* data;
};

bool SameBytesBefore(const LoadEntry& a, const LoadEntry& b) {
  if (a.offset != b.offset) return a.offset < b.offset;
  if (a.size != b.size) return a.size < b.size;
  return a.order < b.order;
}

// The entry that decodes the bytes `e` names: the first in load order of its group.
LoadEntry* GroupHead(LoadEntry* sorted, uint32_t count, const LoadEntry& e) {
  const LoadEntry key{e.offset, e.size, 0, nullptr};
  return std::lower_bound(sorted, sorted + count, key, SameBytesBefore);
}

// How many bytes the distinct blocks of one load may take together. Tags that do not overlap fit
// in the image, so twice its size leaves room for odd but harmless layouts while a table naming
// one large tag under many different sizes cannot multiply it.
uint64_t DecodedBudget(uint32_t declared) { return uint64_t{declared} * 2; }

int32_t LoadTags(Profile* p, int32_t selection) {
  ConvertHeader(p->image, &p->header);
  const uint32_t declared = p->header.size;
  if (!ImageLayoutIsSound(p->image, p->image_bound, declared)) return FailStore(kStoreMalformed);
  const uint32_t n = LoadBE32(p->image + kHeaderSize);
  auto entry_at = [p](uint32_t i) {
    return p->image + kTagTableOffset + size_t{kTagEntrySize} * i;
  };

  // First the entries to load, checked and grouped by the bytes they name, before any block is
  // decoded: entries sharing an offset and a size share one decoded block.
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (Classify(LoadBE32(entry_at(i)), selection) != TagClass::kSkipped) ++count;
  }
  Owned<LoadEntry> sorted = AllocOwned<LoadEntry>(count == 0 ? 1 : count);
  if (!sorted) return FailStore(kStoreMemory);
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = entry_at(i);
    if (Classify(LoadBE32(e), selection) == TagClass::kSkipped) continue;
    const uint32_t offset = LoadBE32(e + 4);
    const uint32_t size = LoadBE32(e + 8);
    // A tag too short for its own type signature, or for the fields its type defines, would make
    // the conversion and every later reader guess at bytes that are not there: refuse the image.
    if (size < kTagPrefixSize) return FailStore(kStoreMalformed);
    if (size < MinimumTagSize(LoadBE32(p->image + offset))) return FailStore(kStoreMalformed);
    sorted.get()[k] = LoadEntry{offset, size, k, nullptr};
    ++k;
  }
  LoadEntry* groups = sorted.get();
  std::sort(groups, groups + count, SameBytesBefore);
  uint64_t decoded = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const bool head =
        i == 0 || groups[i].offset != groups[i - 1].offset || groups[i].size != groups[i - 1].size;
    if (head) decoded += groups[i].size;
  }
  if (decoded > DecodedBudget(declared)) return FailStore(kStoreMalformed);

  bool found = false;
  TagNode* tail = nullptr;
  k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = entry_at(i);
    const uint32_t signature = LoadBE32(e);
    const TagClass c = Classify(signature, selection);
    if (c == TagClass::kSkipped) continue;
    const LoadEntry mine{LoadBE32(e + 4), LoadBE32(e + 8), k++, nullptr};
    LoadEntry* group = GroupHead(groups, count, mine);
    const bool borrowed = group->data != nullptr;
    Owned<uint8_t> data;
    if (!borrowed) {
      data.reset(static_cast<uint8_t*>(AllocZeroed(mine.size)));
      if (!data) return FailStore(kStoreMemory);
      ConvertTag(p->image + mine.offset, data.get(), LoadBE32(p->image + mine.offset), mine.size);
    }
    auto* node = static_cast<TagNode*>(Alloc(sizeof(TagNode)));
    if (node == nullptr) return FailStore(kStoreMemory);
    *node =
        TagNode{borrowed ? group->data : data.release(), mine.size, signature, nullptr, borrowed};
    group->data = node->data;
    if (tail == nullptr) {
      p->tags = node;
    } else {
      tail->next = node;
    }
    tail = node;
    ++p->tag_count;
    if (c == TagClass::kWanted) found = true;
  }
  if (p->tag_count == 0 || !found) return FailStore(kStoreNoTags);
  return 1;
}

}  // namespace

uint32_t GetStoreError() { return g_store_error; }
uint32_t StoreErrorOfThisThread() { return OwnStoreError(); }
void ClearStoreErrorOfThisThread() { SetOwnStoreError(0); }
void SetStoreError(uint32_t code) { RecordStoreError(code); }
void RestoreStoreError(uint32_t shared, uint32_t own) {
  g_store_error = shared;
  SetOwnStoreError(own);
}
void ResetStoreErrorForTest() {
  g_store_error = 0;
  SetOwnStoreError(0);
}
int32_t FailStore(uint32_t code) {
  RecordStoreError(code);
  return 0;
}

void SetNewProfileHeader(ProfileHeader* h) {
  std::memset(h, 0, sizeof(*h));
  h->cmm = Sig("Win ");
  h->version = kProfileVersion22;
  const std::time_t now = std::time(nullptr);
  // The caller's own broken-down time: localtime's static one is shared by every thread.
  std::tm t;
  if (LocalTime(now, &t)) StampHeaderDate(h, t);
  h->magic = kFileSignature;
  h->platform = Sig("MSFT");
  h->manufacturer = Sig("TORV");
  h->intent = 0;
  SetD50Illuminant(h);
  h->creator = Sig("TORV");
}

void StampHeaderDate(ProfileHeader* h, const std::tm& now) {
  // tm counts years from 1900 and months from 0; the header holds them as written.
  h->date[0] = static_cast<uint16_t>(now.tm_year + 1900);
  h->date[1] = static_cast<uint16_t>(now.tm_mon + 1);
  h->date[2] = static_cast<uint16_t>(now.tm_mday);
  h->date[3] = static_cast<uint16_t>(now.tm_hour);
  h->date[4] = static_cast<uint16_t>(now.tm_min);
  h->date[5] = static_cast<uint16_t>(now.tm_sec);
}

void SetD50Illuminant(ProfileHeader* h) {
  h->illuminant[0] = static_cast<int32_t>(ToFixed32(0.9642, kFormatS15Fixed16));
  h->illuminant[1] = static_cast<int32_t>(ToFixed32(1.0, kFormatS15Fixed16));
  h->illuminant[2] = static_cast<int32_t>(ToFixed32(0.8249, kFormatS15Fixed16));
}

ProfileHandle OpenProfile(uint32_t mode, const void* source, uint32_t length) {
  if ((mode != kModeFile && mode != kModeMemory) || source == nullptr) {
    RecordStoreError(kStoreBadArgument);
    return nullptr;
  }
  if ((mode == kModeFile && *static_cast<const char*>(source) == '\0') ||
      (mode == kModeMemory && length == 0)) {
    RecordStoreError(kStoreBadArgument);
    return nullptr;
  }
  ProfilePtr p = NewProfile();
  if (!p) return nullptr;
  p->created = 0;
  if (mode == kModeFile) {
    p->path = CopyString(static_cast<const char*>(source));
    if (p->path == nullptr) {
      RecordStoreError(kStoreMemory);
      return nullptr;
    }
    // The whole file, once: every later load reads this copy, so the file is neither read again
    // nor seen to change between the loads of one build.
    size_t bound = 0;
    Owned<uint8_t> image = ReadProfileFile(p->path, &bound);
    if (!image) return nullptr;
    p->image = image.release();
    p->image_bound = bound;
    ConvertHeader(p->image, &p->header);
  } else {
    // The caller's length bounds every read of its image, now and at load.
    if (length < kHeaderSize) {
      RecordStoreError(kStoreMalformed);
      return nullptr;
    }
    ConvertHeader(source, &p->header);
  }
  if (p->header.magic != kFileSignature) {
    RecordStoreError(kStoreMalformed);
    return nullptr;
  }
  if (mode == kModeMemory) {
    if (p->header.size > length) {
      RecordStoreError(kStoreMalformed);
      return nullptr;
    }
    p->image = static_cast<const uint8_t*>(source);
    p->image_bound = length;
  }
  return RegisterProfile(std::move(p));
}

ProfileHandle CreateProfile(const char* save_path) {
  if (save_path != nullptr && *save_path == '\0') {
    RecordStoreError(kStoreBadArgument);
    return nullptr;
  }
  ProfilePtr p = NewProfile();
  if (!p) return nullptr;
  if (save_path != nullptr) {
    p->path = CopyString(save_path);
    if (p->path == nullptr) {
      RecordStoreError(kStoreMemory);
      return nullptr;
    }
  }
  p->created = 1;
  return RegisterProfile(std::move(p));
}

int32_t CloseProfile(ProfileHandle handle) {
  if (handle == nullptr) return 1;
  // The handle is stale from here on; builds that hold the profile already run to their end
  // before it goes, so that nothing reads it, or a caller's image, after the close returns.
  Profile* p = UnregisterProfile(handle);
  if (p == nullptr) return FailStore(kStoreBadArgument);
  WaitUntilUnused(p);
  // A created profile is written to its save path now; it is released whatever that gives.
  const int32_t result = p->created ? SaveProfile(p) : 1;
  UnpinProfile(p);
  return result;
}

void DestroyProfile(Profile* p) {
  if (p == nullptr) return;
  DropImage(p);
  Free(p->path);
  Free(p->summary_pairs);
  FreeTags(p);
  p->~Profile();
  Free(p);
}

int32_t LoadProfileTags(ProfileHandle handle, int32_t selection) {
  Profile* p = ProfileOf(handle);
  if (p == nullptr) return 0;
  // A created profile with a save path and no image loads from the file at that path, read anew
  // each time: its own saves change it.
  TemporaryImage temporary{p, false};
  if (p->image == nullptr) {
    if (p->path == nullptr) return 0;  // nothing to load from; the error value stays as it was
    size_t length = 0;
    Owned<uint8_t> image = ReadProfileFile(p->path, &length);
    if (!image) return 0;
    p->image = image.release();
    p->image_bound = length;
    temporary.active = true;
  }
  FreeTags(p);
  return LoadTags(p, selection);
}

const ProfileHeader* GetProfileHeader(ProfileHandle handle) {
  Profile* p = ProfileOf(handle);
  return p ? &p->header : nullptr;
}

int32_t GetProfileSummary(ProfileHandle handle, ProfileSummary* out) {
  Profile* p = ProfileOf(handle);
  if (p == nullptr) return 0;
  if (out == nullptr) return FailStore(kStoreBadArgument);
  out->version = p->header.version;
  out->device_class = p->header.device_class;
  out->color_space = p->header.color_space;
  out->pcs = p->header.pcs;
  out->tag_count = p->tag_count;
  out->pairs = nullptr;
  if (p->tag_count == 0) return FailStore(kStoreNoTags);
  Free(p->summary_pairs);
  p->summary_pairs = static_cast<uint32_t*>(AllocZeroed(sizeof(uint32_t) * 2 * p->tag_count));
  if (p->summary_pairs == nullptr) return FailStore(kStoreMemory);
  uint32_t i = 0;
  for (TagNode* node = p->tags; node != nullptr && i < p->tag_count; node = node->next, ++i) {
    uint32_t type;
    std::memcpy(&type, node->data, sizeof(type));
    p->summary_pairs[2 * i] = node->signature;
    p->summary_pairs[2 * i + 1] = type;
  }
  out->pairs = p->summary_pairs;
  return 1;
}

int32_t SetProfileTag(Profile* p, uint8_t* data, uint32_t signature, uint32_t size) {
  Owned<uint8_t> block(data);
  // Every node holds at least a type signature and the reserved word: summaries and the
  // serialiser read them.
  if (p == nullptr || !block || size < kTagPrefixSize) return FailStore(kStoreBadArgument);
  if (TagNode* node = FindTag(p, signature)) {
    if (!node->borrowed) HandOverBlock(node);
    node->data = block.release();
    node->size = size;
    node->borrowed = false;
    return 1;
  }
  auto* node = static_cast<TagNode*>(Alloc(sizeof(TagNode)));
  if (node == nullptr) return FailStore(kStoreMemory);
  *node = TagNode{block.release(), size, signature, nullptr, false};
  if (p->tags == nullptr) {
    p->tags = node;
  } else {
    TagNode* tail = p->tags;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = node;
  }
  ++p->tag_count;
  return 1;
}

int32_t CheckProfileLayout(ProfileHandle handle) {
  Profile* p = ProfileOf(handle);
  if (p == nullptr) return 0;
  if (p->image == nullptr) return 1;
  if (p->image_bound < kHeaderSize) return FailStore(kStoreMalformed);
  const uint32_t declared = LoadBE32(p->image);
  return ImageLayoutIsSound(p->image, p->image_bound, declared) ? 1 : FailStore(kStoreMalformed);
}

TagNode* FindTag(Profile* p, uint32_t signature) {
  for (TagNode* node = p->tags; node != nullptr; node = node->next) {
    if (node->signature == signature) return node;
  }
  return nullptr;
}

Owned<uint8_t> ReadProfileFile(const char* path, size_t* length) {
  uint64_t file_size = 0;
  FilePtr f = OpenRegularFile(path, &file_size);
  if (!f) {
    RecordStoreError(kStoreFileAccess);
    return nullptr;
  }
  uint8_t first[4];
  if (std::fread(first, 1, 4, f.get()) != 4) {
    RecordStoreError(kStoreMalformed);
    return nullptr;
  }
  // The declared size is a claim of the file; measure it against the file and the cap before
  // allocating for it.
  const uint32_t declared = LoadBE32(first);
  if (declared < kHeaderSize || declared > kMaxProfileFileSize || file_size < declared) {
    RecordStoreError(kStoreMalformed);
    return nullptr;
  }
  Owned<uint8_t> image(static_cast<uint8_t*>(Alloc(declared)));
  if (!image) {
    RecordStoreError(kStoreMemory);
    return nullptr;
  }
  std::memcpy(image.get(), first, sizeof(first));
  const size_t rest = declared - sizeof(first);
  if (std::fread(image.get() + sizeof(first), 1, rest, f.get()) != rest) {
    RecordStoreError(kStoreMalformed);
    return nullptr;
  }
  *length = declared;
  return image;
}

void AdoptProfileImage(Profile* p, Owned<uint8_t> image, size_t length) {
  DropImage(p);
  p->image = image.release();
  p->image_bound = length;
}

}  // namespace novra
