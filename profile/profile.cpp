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
#include "profile/tag_types.h"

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

// Forgets the loaded set: a created profile's nodes (and the blocks they own), an opened one's
// view. An opened profile's table and decoded blocks stay for the next load.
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
  p->view = LoadedView{0, 0, 0, 0};
  // An opened profile's tags follow from its view alone; a created profile's nodes are new.
  if (p->created) ++p->tags_generation;
}

// A created profile owns its image; an opened file's image is its own copy too. Only a caller's
// memory image (opened, no path) is borrowed.
bool OwnsImage(const Profile* p) { return p->created != 0 || p->path != nullptr; }

void DropImage(Profile* p) {
  if (OwnsImage(p)) Free(const_cast<uint8_t*>(p->image));
  p->image = nullptr;
  p->image_bound = 0;
}

// Null when memory ran out.
ProfilePtr NewProfile() {
  void* block = AllocZeroed(sizeof(Profile));
  if (block == nullptr) return nullptr;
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

// Frees the copy of a created profile's save file when LoadProfileTags returns, however it returns.
struct TemporaryImage {
  Profile* p;
  bool active;
  ~TemporaryImage() {
    if (active) DropImage(p);
  }
};

// A created profile's loaded set as nodes, which its writers can replace one by one; the blocks
// stay the table's. 1 when a node cannot be had: the nodes made so far stay.
uint32_t MakeNodesOfView(Profile* p) {
  TagNode* tail = nullptr;
  uint32_t entry = 0;
  TagView tag{};
  while (NextLoadedTag(*p->table, p->view, &entry, &tag)) {
    auto* node = static_cast<TagNode*>(Alloc(sizeof(TagNode)));
    if (node == nullptr) return kStoreMemory;
    // Borrowed blocks are never written through: a writer puts a block of its own in their place.
    *node = TagNode{const_cast<uint8_t*>(tag.data), tag.size, tag.signature, nullptr, true};
    if (tail == nullptr) {
      p->tags = node;
    } else {
      tail->next = node;
    }
    tail = node;
    ++p->tag_count;
  }
  return 0;
}

// The whole file at `path`, as ReadProfileFile reads it, answering a status.
uint32_t ReadProfileImage(const char* path, Owned<uint8_t>* out, size_t* length) {
  uint64_t file_size = 0;
  FilePtr f = OpenRegularFile(path, &file_size);
  if (!f) return kStoreFileAccess;
  uint8_t first[4];
  if (std::fread(first, 1, 4, f.get()) != 4) return kStoreMalformed;
  // The declared size is a claim of the file; measure it against the file and the cap before
  // allocating for it.
  const uint32_t declared = LoadBE32(first);
  if (declared < kHeaderSize || declared > kMaxProfileFileSize || file_size < declared) {
    return kStoreMalformed;
  }
  Owned<uint8_t> image(static_cast<uint8_t*>(Alloc(declared)));
  if (!image) return kStoreMemory;
  std::memcpy(image.get(), first, sizeof(first));
  const size_t rest = declared - sizeof(first);
  if (std::fread(image.get() + sizeof(first), 1, rest, f.get()) != rest) return kStoreMalformed;
  *length = declared;
  *out = std::move(image);
  return kStoreOk;
}

// OpenProfile, answering a status and the handle in `out`.
uint32_t OpenImage(uint32_t mode, const void* source, uint32_t length, ProfileHandle* out) {
  if ((mode != kModeFile && mode != kModeMemory) || source == nullptr) return kStoreBadArgument;
  if ((mode == kModeFile && *static_cast<const char*>(source) == '\0') ||
      (mode == kModeMemory && length == 0)) {
    return kStoreBadArgument;
  }
  ProfilePtr p = NewProfile();
  if (!p) return kStoreMemory;
  p->created = 0;
  if (mode == kModeFile) {
    p->path = CopyString(static_cast<const char*>(source));
    if (p->path == nullptr) return kStoreMemory;
    // The whole file, once: every later load reads this copy, so the file is neither read again
    // nor seen to change between the loads of one build.
    size_t bound = 0;
    Owned<uint8_t> image;
    if (const uint32_t status = ReadProfileImage(p->path, &image, &bound); status != kStoreOk) {
      return status;
    }
    p->image = image.release();
    p->image_bound = bound;
    ConvertHeader(p->image, &p->header);
  } else {
    // The caller's length bounds every read of its image, now and at load.
    if (length < kHeaderSize) return kStoreMalformed;
    ConvertHeader(source, &p->header);
  }
  if (p->header.magic != kFileSignature) return kStoreMalformed;
  if (mode == kModeMemory) {
    if (p->header.size > length) return kStoreMalformed;
    p->image = static_cast<const uint8_t*>(source);
    p->image_bound = length;
  }
  return RegisterProfile(std::move(p), out);
}

// CreateProfile, answering a status and the handle in `out`.
uint32_t CreateEmpty(const char* save_path, ProfileHandle* out) {
  if (save_path != nullptr && *save_path == '\0') return kStoreBadArgument;
  ProfilePtr p = NewProfile();
  if (!p) return kStoreMemory;
  if (save_path != nullptr) {
    p->path = CopyString(save_path);
    if (p->path == nullptr) return kStoreMemory;
  }
  p->created = 1;
  return RegisterProfile(std::move(p), out);
}

// LoadProfileTags, answering a status.
uint32_t LoadTags(ProfileHandle handle, int32_t selection) {
  Profile* p = LiveProfile(handle);
  if (p == nullptr) return kStoreBadArgument;
  // A created profile with a save path and no image loads from the file at that path, read anew
  // each time: its own saves change it.
  TemporaryImage temporary{p, false};
  if (p->image == nullptr) {
    if (p->path == nullptr) return kStoreUnrecorded;  // nothing to load from
    size_t length = 0;
    Owned<uint8_t> image;
    if (const uint32_t status = ReadProfileImage(p->path, &image, &length); status != kStoreOk) {
      return status;
    }
    p->image = image.release();
    p->image_bound = length;
    temporary.active = true;
  }
  FreeTags(p);
  ConvertHeader(p->image, &p->header);
  // An opened profile's image never changes, so its table is read once; a created profile's may,
  // and its nodes, which borrowed from the old table, are gone now.
  if (p->created) p->table.reset();
  if (!p->table) {
    TagTablePtr table;
    const uint32_t code = ParseTagTable(p->image, p->image_bound, p->header.size, &table);
    if (code != kStoreOk) return code;
    p->table = std::move(table);
  }
  uint32_t code = LoadSelection(p->table.get(), p->image, selection, &p->view);
  if (p->created) {
    const uint32_t made = MakeNodesOfView(p);
    if (made != 0) code = made;
  } else {
    p->tag_count = p->view.count;
  }
  return code;
}

}  // namespace

uint32_t GetStoreError() { return g_store_error; }
uint32_t StoreErrorOfThisThread() { return OwnStoreError(); }
void ClearStoreErrorOfThisThread() { SetOwnStoreError(0); }
void SetStoreError(uint32_t code) { RecordStoreError(code); }
void ResetStoreErrorForTest() {
  g_store_error = 0;
  SetOwnStoreError(0);
}
int32_t AnswerStore(uint32_t status) {
  if (status == kStoreOk) return 1;
  if (status != kStoreUnrecorded) RecordStoreError(status);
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
  ProfileHandle handle = nullptr;
  const uint32_t status = OpenImage(mode, source, length, &handle);
  if (status != kStoreOk) RecordStoreError(status);
  return handle;
}

ProfileHandle CreateProfile(const char* save_path) {
  ProfileHandle handle = nullptr;
  const uint32_t status = CreateEmpty(save_path, &handle);
  if (status != kStoreOk) RecordStoreError(status);
  return handle;
}

int32_t CloseProfile(ProfileHandle handle) {
  if (handle == nullptr) return 1;
  // The handle is stale from here on; builds that hold the profile already run to their end
  // before it goes, so that nothing reads it, or a caller's image, after the close returns.
  Profile* p = UnregisterProfile(handle);
  if (p == nullptr) return AnswerStore(kStoreBadArgument);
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

uint32_t LoadSelectedTags(ProfileHandle handle, int32_t selection) {
  const uint32_t status = LoadTags(handle, selection);
  (void)AnswerStore(status);
  return status;
}

int32_t LoadProfileTags(ProfileHandle handle, int32_t selection) {
  return LoadSelectedTags(handle, selection) == kStoreOk ? 1 : 0;
}

const ProfileHeader* GetProfileHeader(ProfileHandle handle) {
  Profile* p = ProfileOf(handle);
  return p ? &p->header : nullptr;
}

int32_t GetProfileSummary(ProfileHandle handle, ProfileSummary* out) {
  return AnswerStore(SummarizeProfile(handle, out));
}

uint32_t SummarizeProfile(ProfileHandle handle, ProfileSummary* out) {
  Profile* p = LiveProfile(handle);
  if (p == nullptr || out == nullptr) return kStoreBadArgument;
  out->version = p->header.version;
  out->device_class = p->header.device_class;
  out->color_space = p->header.color_space;
  out->pcs = p->header.pcs;
  out->tag_count = p->tag_count;
  out->pairs = nullptr;
  if (p->tag_count == 0) return kStoreNoTags;
  // Pairs made for the same view of the table (and, for a created profile, since the last load or
  // write) still describe the tags: a build asks for them after each of its loads, and a table of
  // millions of entries would make them anew each time.
  if (p->summary_pairs != nullptr && p->summary_generation == p->tags_generation &&
      p->summary_view.selection == p->view.selection && p->summary_view.limit == p->view.limit) {
    out->pairs = p->summary_pairs;
    return kStoreOk;
  }
  Free(p->summary_pairs);
  p->summary_pairs = static_cast<uint32_t*>(AllocZeroed(sizeof(uint32_t) * 2 * p->tag_count));
  if (p->summary_pairs == nullptr) return kStoreMemory;
  p->summary_generation = p->tags_generation;
  p->summary_view = p->view;
  uint32_t i = 0;
  TagCursor cursor{};
  TagView tag{};
  while (i < p->tag_count && NextTag(p, &cursor, &tag)) {
    uint32_t type;
    std::memcpy(&type, tag.data, sizeof(type));
    p->summary_pairs[2 * i] = tag.signature;
    p->summary_pairs[2 * i + 1] = type;
    ++i;
  }
  out->pairs = p->summary_pairs;
  return kStoreOk;
}

int32_t SetProfileTag(Profile* p, uint8_t* data, uint32_t signature, uint32_t size) {
  return AnswerStore(StoreTag(p, data, signature, size));
}

uint32_t StoreTag(Profile* p, uint8_t* data, uint32_t signature, uint32_t size) {
  Owned<uint8_t> block(data);
  // Every node holds at least a type signature and the reserved word: summaries and the
  // serialiser read them.
  if (p == nullptr || !block || size < kTagPrefixSize) return kStoreBadArgument;
  // Only a created profile has nodes to write; an opened one is read-only.
  if (p->created == 0) return kStoreNoTags;
  ++p->tags_generation;
  TagNode* node = p->tags;
  while (node != nullptr && node->signature != signature) node = node->next;
  if (node != nullptr) {
    // A borrowed block stays with the table, for the nodes that share it.
    if (!node->borrowed) Free(node->data);
    node->data = block.release();
    node->size = size;
    node->borrowed = false;
    return kStoreOk;
  }
  node = static_cast<TagNode*>(Alloc(sizeof(TagNode)));
  if (node == nullptr) return kStoreMemory;
  *node = TagNode{block.release(), size, signature, nullptr, false};
  if (p->tags == nullptr) {
    p->tags = node;
  } else {
    TagNode* tail = p->tags;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = node;
  }
  ++p->tag_count;
  return kStoreOk;
}

uint32_t CheckProfileLayout(ProfileHandle handle) {
  Profile* p = LiveProfile(handle);
  uint32_t status = kStoreOk;
  if (p == nullptr) {
    status = kStoreBadArgument;
  } else if (p->image == nullptr || (p->created == 0 && p->table)) {
    // A created profile without an image has tags of its own. An opened profile whose table has
    // been read was found sound then, and its image stays.
    status = kStoreOk;
  } else if (p->image_bound < kHeaderSize ||
             !ImageLayoutIsSound(p->image, p->image_bound, LoadBE32(p->image))) {
    status = kStoreMalformed;
  }
  (void)AnswerStore(status);
  return status;
}

TagView FindTag(const Profile* p, uint32_t signature) {
  if (p->created == 0) {
    if (!p->table) return TagView{nullptr, 0, signature};
    return FindLoadedTag(*p->table, p->view, signature);
  }
  for (const TagNode* node = p->tags; node != nullptr; node = node->next) {
    if (node->signature == signature) return TagView{node->data, node->size, signature};
  }
  return TagView{nullptr, 0, signature};
}

bool NextTag(const Profile* p, TagCursor* cursor, TagView* out) {
  if (p->created == 0) {
    return p->table && NextLoadedTag(*p->table, p->view, &cursor->entry, out);
  }
  if (!cursor->started) {
    cursor->node = p->tags;
    cursor->started = true;
  }
  if (cursor->node == nullptr) return false;
  *out = TagView{cursor->node->data, cursor->node->size, cursor->node->signature};
  cursor->node = cursor->node->next;
  return true;
}

Owned<uint8_t> ReadProfileFile(const char* path, size_t* length) {
  Owned<uint8_t> image;
  const uint32_t status = ReadProfileImage(path, &image, length);
  if (status != kStoreOk) RecordStoreError(status);
  return image;
}

void AdoptProfileImage(Profile* p, Owned<uint8_t> image, size_t length) {
  DropImage(p);
  p->image = image.release();
  p->image_bound = length;
}

}  // namespace novra
