// The in-memory ICC profile (version 2 layout): the object behind a ProfileHandle, the process-wide
// ProfileRegistry, the store's own error value, opening from a file or a caller's memory image,
// creating an empty writable profile, and loading a selection of tags into native-order blocks.
//
// A ProfileHandle names a registry slot and its generation (profile/profile_registry.h). Store
// operations resolve it before using it, so a stale or foreign handle is refused (store error 11)
// instead of being followed. The registry and the store error may be used from several threads at
// once; a profile object is used by one call at a time, which a ProfileUse arranges.
//
// A profile opened from a file is read once, whole, when it is opened; its tags load from that
// copy. An opened profile's tag table is read once, at its first load, and kept
// (profile/tag_table.h): tag-table entries that name the same bytes (offset and size) share one
// decoded block, decoded once for the profile's life, and a load only says which entries are
// visible, so a table that names one large tag many times costs the tag once and its entries are
// read once per open, not at every load.
#ifndef NOVRA_PROFILE_PROFILE_H_
#define NOVRA_PROFILE_PROFILE_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

#include "base/alloc.h"
#include "base/lock.h"
#include "base/sig.h"
#include "base/storage_mode.h"
#include "profile/tag_table.h"

namespace novra {

// The opaque profile handed to callers: the address of its registry entry. The same type as the
// engine's exported ProfileHandle, declared here so the layers below the engine need not include
// the export header.
using ProfileHandle = void*;

// Store error codes. The store shares the engine's meanings for 1 to 12 and adds two of its own.
// Inside the store, calls answer one of these as their status (kStoreOk when they succeed) and
// leave the store error alone; the store error is written where an entry of the store (the
// operations below, the accessors, the savers) answers its caller, so a caller that only probes
// never has to put it back.
enum StoreError : uint32_t {
  kStoreOk = 0,
  kStoreMemory = 1,
  kStoreFileAccess = 4,  // cannot open for reading or writing, or rename to the backup
  kStoreMalformed = 5,   // short, inconsistent or not a profile; or a short write
  kStoreBadArgument = 11,
  kStoreNoTags = 12,         // nothing selected, nothing loaded, or not a writable profile
  kStoreTagMissing = 101,    // no tag of that signature in the tag list
  kStoreTagWrongType = 102,  // the tag is there with another type signature
};

// A failure the store error does not record: the entry answers 0 and leaves the value as it was.
constexpr uint32_t kStoreUnrecorded = 0xFFFFFFFFu;

constexpr uint32_t kFileSignature = Sig("acsp");

// Native-order header; field order and widths of the version 2 header.
struct ProfileHeader {
  uint32_t size;
  uint32_t cmm;
  uint32_t version;
  uint32_t device_class;
  uint32_t color_space;
  uint32_t pcs;
  uint16_t date[6];  // year, month, day, hours, minutes, seconds
  uint32_t magic;    // `acsp`
  uint32_t platform;
  uint32_t flags;
  uint32_t manufacturer;
  uint32_t model;
  uint32_t attributes[2];
  uint32_t intent;
  int32_t illuminant[3];  // s15Fixed16
  uint32_t creator;
  uint32_t words[4];
  uint8_t reserved[28];  // always zero
};
static_assert(sizeof(ProfileHeader) == 128, "the header is 128 bytes");
static_assert(offsetof(ProfileHeader, magic) == 36, "acsp at 36");
static_assert(offsetof(ProfileHeader, illuminant) == 68, "illuminant at 68");
static_assert(offsetof(ProfileHeader, reserved) == 100, "reserved from 100");

// One tag of a created profile, loaded or written: `data` holds `size` bytes in native order,
// starting with the type signature and four reserved bytes.
struct TagNode {
  uint8_t* data;  // owned, unless `borrowed`
  uint32_t size;
  uint32_t signature;
  TagNode* next;
  // The data is a block of the profile's tag table, shared by every node naming the same bytes.
  bool borrowed;
};

struct Profile {
  int32_t created;  // 1: made by CreateProfile (writable); 0: opened (read-only)
  char* path;       // owned; the opened file, or a created profile's save path; null otherwise
  // The big-endian image tags are loaded from. A caller's block (memory mode, borrowed), the
  // whole-file copy read at open (owned), a copy of a created profile's save file that lives only
  // during LoadProfileTags, or a created profile's serialised image (owned). `image_bound` is how
  // many bytes of it are known to be there.
  const uint8_t* image;
  size_t image_bound;
  ProfileHeader header;
  uint32_t tag_count;
  // The tags. An opened profile keeps its parsed tag table for its whole life and shows the
  // entries the last load made visible (`view`); it has no nodes. A created profile's tags are
  // nodes in load or insertion order, loaded ones borrowing their blocks from `table`, which is
  // read anew at each of its loads (its image or save file may have changed).
  TagTablePtr table;
  LoadedView view;
  TagNode* tags;
  uint32_t* summary_pairs;  // owned; the array last handed out by GetProfileSummary
  // Bumped by every load and write of a created profile: the summary pairs describe the tags of
  // `summary_generation` as `summary_view` showed them.
  uint32_t tags_generation;
  uint32_t summary_generation;
  LoadedView summary_view;
  // Sharing between threads (profile/profile_registry.h): the lock a ProfileUse holds, and the
  // pins of the registry and of every ProfileUse, counted under the registry's lock.
  Lock use_lock;
  uint32_t pins;
};

// Releases the object and everything it owns (never a caller's memory image).
void DestroyProfile(Profile* profile);
struct ProfileDeleter {
  void operator()(Profile* p) const { DestroyProfile(p); }
};
using ProfilePtr = std::unique_ptr<Profile, ProfileDeleter>;

// The largest profile a file may hold. Printer profiles of several megabytes are common and a few
// reach tens of megabytes; nothing real comes near this, and a file that claims more is refused
// before anything is allocated for it.
constexpr uint32_t kMaxProfileFileSize = 64u << 20;

struct ProfileSummary {
  uint32_t version;
  uint32_t device_class;
  uint32_t color_space;
  uint32_t pcs;
  uint32_t tag_count;
  // tag_count pairs: tag signature, then the type signature at the start of its data. Owned by the
  // profile; replaced by the next GetProfileSummary and freed on close.
  const uint32_t* pairs;
};

// Tag selections of LoadProfileTags. Masks combine: bit 0x100 or 0x200 with an intent bit chooses
// one lattice tag; the others add groups.
constexpr int32_t kSelectAll = -1;
constexpr int32_t kSelectA2B0 = 0x101;
constexpr int32_t kSelectA2B1 = 0x102;
constexpr int32_t kSelectA2B2 = 0x104;
constexpr int32_t kSelectB2A0 = 0x201;
constexpr int32_t kSelectB2A1 = 0x202;
constexpr int32_t kSelectB2A2 = 0x204;
constexpr int32_t kSelectMatrixTrc = 0xF0;
constexpr int32_t kSelectWhitePoint = 0x1000;
constexpr int32_t kSelectBlackPoint = 0x2000;
constexpr int32_t kSelectITRC = 0x10000000;
// The direction (0x100, 0x200) and intent (0x001 ... 0x004) bits that name a lattice tag.
constexpr int32_t kSelectLutTag = 0xF0F;

// The store's error value: written by failing store operations, never cleared by them. It is one
// value for the whole process, so under several threads it may hold another thread's code.
uint32_t GetStoreError();
// The code the calling thread's latest store failure left (the same value, kept per thread): what
// a caller reads to learn why its own store call just failed.
uint32_t StoreErrorOfThisThread();
// Forgets the calling thread's code, so that a later read tells whether a call in between failed
// (tests; the store's own callers have their call's status).
void ClearStoreErrorOfThisThread();
// Writes both the process-wide value and the calling thread's.
void SetStoreError(uint32_t code);
void ResetStoreErrorForTest();
// What an entry answers for an internal status: 1 for kStoreOk; otherwise 0, with the code in
// the store error unless it is kStoreUnrecorded.
int32_t AnswerStore(uint32_t status);

// A new header with this system's defaults: CMM `Win `, version 2.2.0, the local date and time,
// `acsp`, platform `MSFT`, manufacturer and creator `TORV`, D50 illuminant.
void SetNewProfileHeader(ProfileHeader* header);

// Version 2.2.0 in the header's form: major version in the top byte, minor and fix in nibbles.
constexpr uint32_t kProfileVersion22 = 0x02200000;
// Writes `now` into the header's six date fields: year, month, day, hour, minute, second.
void StampHeaderDate(ProfileHeader* header, const std::tm& now);
// The header's illuminant: D50, the connection space's white, truncated to s15Fixed16
// (0x0000F6D5, 0x00010000, 0x0000D32C).
void SetD50Illuminant(ProfileHeader* header);

ProfileHandle OpenProfile(uint32_t mode, const void* source, uint32_t length);
ProfileHandle CreateProfile(const char* save_path);
int32_t CloseProfile(ProfileHandle handle);
int32_t LoadProfileTags(ProfileHandle handle, int32_t selection);
// LoadProfileTags answering its status: kStoreOk, or the code it left in the store error
// (kStoreUnrecorded when it left none: a created profile with neither image nor save path).
uint32_t LoadSelectedTags(ProfileHandle handle, int32_t selection);
const ProfileHeader* GetProfileHeader(ProfileHandle handle);
int32_t GetProfileSummary(ProfileHandle handle, ProfileSummary* out);
// GetProfileSummary answering its status and leaving the store error alone.
uint32_t SummarizeProfile(ProfileHandle handle, ProfileSummary* out);

// Stores `data` (ownership passes to the store, also on failure) as the tag `signature`: replaces
// the data of an existing node in place, or appends a node.
int32_t SetProfileTag(Profile* profile, uint8_t* data, uint32_t signature, uint32_t size);
// SetProfileTag answering its status, for the store's writers.
uint32_t StoreTag(Profile* profile, uint8_t* data, uint32_t signature, uint32_t size);

// The whole regular file at `path`, its length taken from its declared size, which must lie
// between the header's size and kMaxProfileFileSize and fit the file. 4 when the file cannot be
// opened or is not a regular file (a FIFO, a device, a directory), 5 when it is too short, too
// large or shorter than it claims.
Owned<uint8_t> ReadProfileFile(const char* path, size_t* length);

// The object behind a live handle, or behind one a ProfileUse of this thread holds; null (store
// error 11) for null, closed or made-up handles.
Profile* ProfileOf(ProfileHandle handle);
// The same, leaving the store error alone: the store's own calls answer kStoreBadArgument.
Profile* LiveProfile(ProfileHandle handle);

// Whether every tag load of the profile could find its tag table: the image's declared size, its
// table and every entry's bytes lie inside what is there. kStoreOk, or 5 (11 for a bad handle),
// which it also leaves in the store error. A created profile without an image is sound: its tags
// are its own.
uint32_t CheckProfileLayout(ProfileHandle handle);

// The first loaded tag of that signature (data null when there is none).
TagView FindTag(const Profile* profile, uint32_t signature);

// Walks the loaded tags in load order: start from a value-initialised cursor, call NextTag until
// it answers false.
struct TagCursor {
  uint32_t entry;       // opened profiles: the next table entry to look at
  const TagNode* node;  // created profiles: the next node
  bool started;
};
bool NextTag(const Profile* profile, TagCursor* cursor, TagView* out);

// Gives a created profile a serialised image of itself to load its tags from later; the profile
// owns and frees it.
void AdoptProfileImage(Profile* profile, Owned<uint8_t> image, size_t length);

// Live profile handles (tests and diagnostics); kept by the registry.
size_t RegisteredProfileCount();
// Releases every registered profile without saving (tests only). Handles given out before stay
// refused.
void ResetProfileRegistryForTest();

}  // namespace novra

#endif  // NOVRA_PROFILE_PROFILE_H_
