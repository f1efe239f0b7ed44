#include "engine/transform_registry.h"

#include <atomic>
#include <new>
#include <type_traits>

#include "base/generation_handle.h"
#include "base/lock.h"
#include "engine/last_error.h"

namespace novra {

// One use of a handle: what a call holds. The object's phase says whether it serves its handle
// (calls may take new holds), is retired (deleted, or replaced by a widening: it is freed once no
// call holds it) or is free. Holds are counted in several stripes on their own cache lines, each
// call adding to the stripe its thread's stack picks, so threads translating through one shared
// transform do not fight over one counter. A retired object is freed by whichever party finds every
// stripe at zero after the retirement, and claims it by moving the phase on; the phase word
// carries the object's use number, so a party that looked at an earlier use claims nothing.
constexpr uint32_t kHoldStripes = 16;
constexpr size_t kLineBytes = 64;

// Padded rather than aligned: chunks come from the plain allocator. Counters a line apart never
// share a cache line, wherever the chunk starts.
struct HoldStripe {
  std::atomic<uint32_t> holds;
  char pad[kLineBytes - sizeof(std::atomic<uint32_t>)];
};

struct TransformObject {
  std::atomic<uint32_t> phase;   // use number << 2 | kPhase...
  std::atomic<uintptr_t> owner;  // the handle served; meaningful while serving
  HandleRecord content;          // written only while free, read only under a hold
  TransformObject* next_free;    // link of the free list
  char gap[kLineBytes];          // keeps the counters off the line every call reads
  HoldStripe stripes[kHoldStripes];
};

namespace {

struct Slot {
  // The value of the live handle using the slot, 0 while it is free.
  std::atomic<uintptr_t> tag;
  std::atomic<TransformObject*> current;
  uint32_t generation;  // of the latest use; under the lock
  uint32_t next_free;   // slot + 1 of the next free slot, 0 at the end; under the lock
};

// Slots and objects live in tables that grow by chunks doubling in size and are never freed, so a
// handle value or an object pointer can be checked at any time. Chunk k holds kFirstChunk << k
// entries; the first is static, so an ordinary number of transforms never allocates for a table.
constexpr uint32_t kFirstChunkBits = 10;
constexpr uint32_t kFirstChunk = 1u << kFirstChunkBits;
constexpr unsigned kMaxChunks = kHandleIndexBits - kFirstChunkBits + 1;
constexpr uint64_t kMaxEntries = kHandleMaxSlots;

uint64_t ChunkStart(unsigned k) { return uint64_t{kFirstChunk} * ((uint64_t{1} << k) - 1); }

unsigned ChunkOf(uint64_t index) {
  const uint64_t q = index / kFirstChunk + 1;
  return 63u - static_cast<unsigned>(__builtin_clzll(q));  // floor(log2 q)
}

template <class T>
struct GrowingTable {
  T first[kFirstChunk];
  std::atomic<T*> chunks[kMaxChunks];  // [0] unused: the first chunk is `first`
  uint64_t used;                       // entries ever handed out; under the lock

  // The entry of an index, or null when its chunk has not been made.
  T* At(uint64_t index) {
    const unsigned k = ChunkOf(index);
    if (k >= kMaxChunks) return nullptr;
    T* chunk = k == 0 ? first : chunks[k].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : chunk + (index - ChunkStart(k));
  }

  // The index of an entry never used before (under the lock); kMaxEntries when the table cannot
  // grow.
  uint64_t Take() {
    if (used >= kMaxEntries) return kMaxEntries;
    const uint64_t index = used;
    const unsigned k = ChunkOf(index);
    if (k != 0 && chunks[k].load(std::memory_order_relaxed) == nullptr) {
      const size_t count = size_t{kFirstChunk} << k;
      auto* chunk = static_cast<T*>(Alloc(sizeof(T) * count));
      if (chunk == nullptr) return kMaxEntries;
      for (size_t i = 0; i < count; ++i) new (&chunk[i]) T{};
      // Published after its entries are built: a reader that finds the chunk finds them ready.
      chunks[k].store(chunk, std::memory_order_release);
    }
    ++used;
    return index;
  }
};

// Trivially destructible process-wide state: nothing to tear down at unload.
static_assert(std::is_trivially_destructible<Lock>::value, "the lock needs no teardown");
static_assert(std::is_trivially_destructible<GrowingTable<Slot>>::value, "no teardown");
static_assert(std::is_trivially_destructible<GrowingTable<TransformObject>>::value, "no teardown");
Lock g_lock;
GrowingTable<Slot> g_slots;
GrowingTable<TransformObject> g_objects;
uint32_t g_free_slot = 0;  // slot + 1 of the first free slot; under the lock
size_t g_live = 0;         // under the lock
// Objects whose last hold was dropped. Any thread pushes (the last holder may be a translation);
// only the lock's owner pops, so an object cannot leave and come back between a pop's read of the
// head and its exchange.
std::atomic<TransformObject*> g_free_objects{nullptr};

// The slot a handle value names, or null when it names none that exists.
Slot* SlotOf(uintptr_t value) {
  const uintptr_t low = static_cast<uintptr_t>(HandleSlotPlusOne(value));
  return low == 0 ? nullptr : g_slots.At(low - 1);
}

// A slot for a new handle (under the lock); null when the table cannot grow.
Slot* TakeSlot(uint64_t* index) {
  if (g_free_slot != 0) {
    *index = g_free_slot - 1;
    Slot* slot = g_slots.At(*index);
    g_free_slot = slot->next_free;
    return slot;
  }
  *index = g_slots.Take();
  return *index == kMaxEntries ? nullptr : g_slots.At(*index);
}

constexpr uint32_t kPhaseFree = 0;
constexpr uint32_t kPhaseServing = 1;
constexpr uint32_t kPhaseRetired = 2;
constexpr uint32_t kPhaseMask = 3;

// The stripe of the calling thread: its stack page, hashed. Threads' stacks lie megabytes apart,
// often at a fixed distance, so the page number is multiplied out before its top bits are taken.
// Only speed depends on it: any stripe is correct as long as the hold drops the one it took.
uint32_t CallerStripe() {
  int here = 0;
  const uint64_t page = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&here)) >> 12;
  return static_cast<uint32_t>((page * 0x9E3779B97F4A7C15ull) >> 60);  // 16 stripes: 4 bits
}
static_assert(kHoldStripes == 16, "CallerStripe takes 4 bits");

// A free object serving `owner` with `content` (under the lock); null when the table cannot grow.
// The content is in place before the phase that lets a call use it.
TransformObject* TakeObject(uintptr_t owner, const HandleRecord& content) {
  TransformObject* object = g_free_objects.load(std::memory_order_acquire);
  while (object != nullptr && !g_free_objects.compare_exchange_weak(object, object->next_free,
                                                                    std::memory_order_acquire)) {
  }
  if (object == nullptr) {
    const uint64_t index = g_objects.Take();
    if (index == kMaxEntries) return nullptr;
    object = g_objects.At(index);
  }
  object->content = content;
  object->owner.store(owner, std::memory_order_relaxed);
  const uint32_t use = (object->phase.load(std::memory_order_relaxed) & ~kPhaseMask) + 4;
  object->phase.store(use | kPhaseServing, std::memory_order_seq_cst);
  return object;
}

// Frees a retired object once no stripe counts a hold: the record goes back to the allocator and
// the object to the free list. Several parties may get here at once; the phase change lets one
// through, and only for the use it saw retired.
void ReclaimIfUnheld(TransformObject* object) {
  const uint32_t seen = object->phase.load(std::memory_order_seq_cst);
  if ((seen & kPhaseMask) != kPhaseRetired) return;
  for (const HoldStripe& stripe : object->stripes) {
    if (stripe.holds.load(std::memory_order_seq_cst) != 0) return;  // its holder will come back
  }
  uint32_t expected = seen;
  if (!object->phase.compare_exchange_strong(expected, (seen & ~kPhaseMask) | kPhaseFree,
                                             std::memory_order_seq_cst)) {
    return;
  }
  Free(object->content.record);
  object->content.record = nullptr;
  TransformObject* head = g_free_objects.load(std::memory_order_relaxed);
  do {
    object->next_free = head;
  } while (!g_free_objects.compare_exchange_weak(head, object, std::memory_order_release,
                                                 std::memory_order_relaxed));
}

// Drops a hold taken on `stripe`. A holder that finds the object retired may be the last one out.
// The decrement and the phase read are ordered against the retirement's phase write and stripe
// reads, so at least one side sees the other: a retired object is never left unfreed.
void Drop(TransformObject* object, uint32_t stripe) {
  object->stripes[stripe].holds.fetch_sub(1, std::memory_order_seq_cst);
  if ((object->phase.load(std::memory_order_seq_cst) & kPhaseMask) == kPhaseRetired) {
    ReclaimIfUnheld(object);
  }
}

// Takes a hold on an object if it still serves the handle `value`. The hold is counted before the
// phase is read, so a retirement that comes after it sees the hold and leaves the object alone.
bool TryHold(TransformObject* object, uintptr_t value, uint32_t stripe) {
  object->stripes[stripe].holds.fetch_add(1, std::memory_order_seq_cst);
  if ((object->phase.load(std::memory_order_seq_cst) & kPhaseMask) == kPhaseServing &&
      object->owner.load(std::memory_order_relaxed) == value) {
    return true;
  }
  Drop(object, stripe);
  return false;
}

// Ends an object's service once no slot points at it any more (only the party that took it out of
// its slot, under the lock, retires it); it is freed here or by the last call holding it.
void Retire(TransformObject* object) {
  const uint32_t use = object->phase.load(std::memory_order_relaxed) & ~kPhaseMask;
  object->phase.store(use | kPhaseRetired, std::memory_order_seq_cst);
  ReclaimIfUnheld(object);
}

}  // namespace

void HandleDeleter::operator()(HandleRecord* h) const {
  if (h == nullptr) return;
  Free(h->record);
  Free(h);
}

int32_t KindCodeForSignature(uint32_t kind) {
  switch (kind) {
    case kKindLattice8:
      return kKindCodeLattice8;
    case kKindLattice16:
      return kKindCodeLattice16;
    case kKindMatrix8:
      return kKindCodeMatrix8;
    case kKindMatrix16:
      return kKindCodeMatrix16;
    default:
      return kKindCodeNone;
  }
}

HandlePtr MakeHandleRecord(RecordPtr record) {
  HandlePtr h(static_cast<HandleRecord*>(Alloc(sizeof(HandleRecord))));
  if (!h) {
    SetLastError(kErrMemory);
    return h;
  }
  h->record = nullptr;
  AdoptRecord(h.get(), std::move(record));
  return h;
}

void AdoptRecord(HandleRecord* handle, RecordPtr record) {
  handle->kind_code = record ? KindCodeForSignature(record->kind) : kKindCodeNone;
  handle->copies = FindCurveCopies(record.get());
  handle->record = record.release();
}

PX2Handle RegisterTransform(HandlePtr handle) {
  if (!handle) return nullptr;
  uintptr_t value;
  {
    LockHold hold(g_lock);
    uint64_t index;
    Slot* slot = TakeSlot(&index);
    if (slot == nullptr) {
      SetLastError(kErrMemory);
      return nullptr;
    }
    const uint32_t generation =
        slot->generation >= kHandleGenerationLimit ? 1 : slot->generation + 1;
    value = HandleValue(index, generation);
    TransformObject* object = TakeObject(value, *handle);
    if (object == nullptr) {
      slot->next_free = g_free_slot;  // the slot goes back unused
      g_free_slot = static_cast<uint32_t>(index + 1);
      SetLastError(kErrMemory);
      return nullptr;
    }
    slot->generation = generation;
    // The object first, then the tag that makes it findable.
    slot->current.store(object, std::memory_order_release);
    slot->tag.store(value, std::memory_order_release);
    ++g_live;
  }
  // The object owns the transform record now; only the small handle record is left to free.
  handle->record = nullptr;
  return reinterpret_cast<PX2Handle>(value);
}

HeldTransform::~HeldTransform() {
  if (object_ != nullptr) Drop(object_, stripe_);
}

const HandleRecord* HeldTransform::get() const { return &object_->content; }

HeldTransform HoldTransform(PX2Handle handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  Slot* slot = value == 0 ? nullptr : SlotOf(value);
  if (slot == nullptr) return HeldTransform();
  const uint32_t stripe = CallerStripe();
  for (;;) {
    if (slot->tag.load(std::memory_order_acquire) != value) return HeldTransform();
    TransformObject* object = slot->current.load(std::memory_order_acquire);
    // A delete is emptying the slot, or a widening replaced the object after it was read: look
    // again; the tag says which.
    if (object == nullptr || !TryHold(object, value, stripe)) continue;
    // Held, so it cannot be freed. The handle must still be live, so a call never starts on a
    // handle already deleted.
    if (slot->tag.load(std::memory_order_acquire) == value) return HeldTransform(object, stripe);
    Drop(object, stripe);
  }
}

ErrorCode PublishTransform(PX2Handle handle, const HeldTransform& current, HandlePtr replacement,
                           bool* superseded) {
  *superseded = false;
  if (!replacement) return kErrMemory;
  const auto value = reinterpret_cast<uintptr_t>(handle);
  TransformObject* old;
  {
    LockHold hold(g_lock);
    Slot* slot = value == 0 ? nullptr : SlotOf(value);
    if (slot == nullptr || slot->tag.load(std::memory_order_relaxed) != value) {
      return kErrBadArgument;
    }
    old = slot->current.load(std::memory_order_relaxed);
    if (old != current.object_) {
      *superseded = true;
      return kErrNone;
    }
    TransformObject* object = TakeObject(value, *replacement);
    if (object == nullptr) return kErrMemory;
    slot->current.store(object, std::memory_order_release);
  }
  replacement->record = nullptr;  // owned by the new object
  Retire(old);                    // calls still using it keep it alive
  return kErrNone;
}

HandleRecord* HandleRecordOf(PX2Handle handle) {
  if (handle == nullptr) return nullptr;
  const auto value = reinterpret_cast<uintptr_t>(handle);
  if (Slot* slot = SlotOf(value)) {
    if (slot->tag.load(std::memory_order_acquire) == value) {
      TransformObject* object = slot->current.load(std::memory_order_acquire);
      if (object != nullptr) return &object->content;
    }
  }
  SetLastError(kErrBadArgument);
  return nullptr;
}

bool DeleteTransform(PX2Handle handle) {
  if (handle == nullptr) return false;
  const auto value = reinterpret_cast<uintptr_t>(handle);
  TransformObject* object;
  {
    LockHold hold(g_lock);
    Slot* slot = SlotOf(value);
    // A handle whose slot holds another use (deleted before) or none is left alone.
    if (slot == nullptr || slot->tag.load(std::memory_order_relaxed) != value) return false;
    slot->tag.store(0, std::memory_order_release);
    object = slot->current.exchange(nullptr, std::memory_order_acq_rel);
    slot->next_free = g_free_slot;
    g_free_slot = static_cast<uint32_t>(HandleSlotPlusOne(value));
    --g_live;
  }
  Retire(object);  // calls that hold it finish with it; none can take a new hold through it
  return true;
}

size_t RegisteredTransformCount() {
  LockHold hold(g_lock);
  return g_live;
}

void ResetTransformRegistryForTest() {
  uint64_t used;
  {
    LockHold hold(g_lock);
    used = g_slots.used;
  }
  for (uint64_t i = 0; i < used; ++i) {
    const uintptr_t value = g_slots.At(i)->tag.load(std::memory_order_acquire);
    if (value != 0) DeleteTransform(reinterpret_cast<PX2Handle>(value));
  }
}

}  // namespace novra
