#include "engine/transform_registry.h"

#include <atomic>
#include <mutex>
#include <new>
#include <type_traits>

#include "engine/last_error.h"

namespace novra {

// One use of a handle: what a call holds. `holds` counts the registry's own hold (while the object
// serves its handle) plus one per call using it; 0 means free, and a free object is never held
// again until the registry hands it out anew. `owner` is the handle the object serves, 0 once it
// was deleted; a call that managed to hold a recycled object sees another owner and lets go.
struct TransformObject {
  std::atomic<uint32_t> holds;
  std::atomic<uintptr_t> owner;
  HandleRecord content;           // written only while free, read only under a hold
  TransformObject* next_free;     // link of the free list
};

namespace {

// A handle is (generation << kIndexBits) | (slot + 1): never null, and a generation that is never 0
// keeps small made-up integers from matching. On 64-bit hosts both halves have 32 bits, so a slot
// must be reused four billion times before an old handle could name it again.
constexpr unsigned kIndexBits = sizeof(uintptr_t) >= 8 ? 32 : 20;
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;
constexpr uint32_t kGenerationLimit =
    sizeof(uintptr_t) >= 8 ? UINT32_MAX : static_cast<uint32_t>(UINTPTR_MAX >> kIndexBits);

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
constexpr unsigned kMaxChunks = kIndexBits - kFirstChunkBits + 1;
constexpr uint64_t kMaxEntries = kIndexMask;  // slot + 1 must fit the index bits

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
static_assert(std::is_trivially_destructible<std::mutex>::value, "the lock needs no teardown");
static_assert(std::is_trivially_destructible<GrowingTable<Slot>>::value, "no teardown");
static_assert(std::is_trivially_destructible<GrowingTable<TransformObject>>::value, "no teardown");
std::mutex g_lock;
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
  const uintptr_t low = value & kIndexMask;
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

// A free object serving `owner` with `content`, already carrying the registry's hold (under the
// lock); null when the table cannot grow. The content is in place before the hold that lets a
// call see it.
TransformObject* TakeObject(uintptr_t owner, const HandleRecord& content) {
  TransformObject* object = g_free_objects.load(std::memory_order_acquire);
  while (object != nullptr && !g_free_objects.compare_exchange_weak(
                                  object, object->next_free, std::memory_order_acquire)) {
  }
  if (object == nullptr) {
    const uint64_t index = g_objects.Take();
    if (index == kMaxEntries) return nullptr;
    object = g_objects.At(index);
  }
  object->content = content;
  object->owner.store(owner, std::memory_order_relaxed);
  object->holds.store(1, std::memory_order_release);
  return object;
}

// Takes a hold on an object unless it is free.
bool TryHold(TransformObject* object) {
  uint32_t n = object->holds.load(std::memory_order_relaxed);
  do {
    if (n == 0) return false;
  } while (!object->holds.compare_exchange_weak(n, n + 1, std::memory_order_acquire,
                                                std::memory_order_relaxed));
  return true;
}

// Drops a hold; the last one releases the transform record and frees the object.
void Drop(TransformObject* object) {
  if (object->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Free(object->content.record);
  object->content.record = nullptr;
  object->owner.store(0, std::memory_order_relaxed);
  TransformObject* head = g_free_objects.load(std::memory_order_relaxed);
  do {
    object->next_free = head;
  } while (!g_free_objects.compare_exchange_weak(head, object, std::memory_order_release,
                                                 std::memory_order_relaxed));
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
  h->kind_code = record ? KindCodeForSignature(record->kind) : kKindCodeNone;
  h->record = record.release();
  return h;
}

PX2Handle RegisterTransform(HandlePtr handle) {
  if (!handle) return nullptr;
  uintptr_t value;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    uint64_t index;
    Slot* slot = TakeSlot(&index);
    if (slot == nullptr) {
      SetLastError(kErrMemory);
      return nullptr;
    }
    const uint32_t generation = slot->generation >= kGenerationLimit ? 1 : slot->generation + 1;
    value = (static_cast<uintptr_t>(generation) << kIndexBits) | static_cast<uintptr_t>(index + 1);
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
  if (object_ != nullptr) Drop(object_);
}

const HandleRecord* HeldTransform::get() const { return &object_->content; }

HeldTransform HoldTransform(PX2Handle handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  Slot* slot = value == 0 ? nullptr : SlotOf(value);
  if (slot == nullptr) return HeldTransform();
  for (;;) {
    if (slot->tag.load(std::memory_order_acquire) != value) return HeldTransform();
    TransformObject* object = slot->current.load(std::memory_order_acquire);
    // A delete has emptied the slot, or the object was freed after it was read: look again; the
    // tag says which.
    if (object == nullptr || !TryHold(object)) continue;
    // Held: now it cannot be freed. It must still be this handle's (not recycled for another), and
    // the handle still live, so a call never starts on a deleted handle.
    if (object->owner.load(std::memory_order_acquire) == value &&
        slot->tag.load(std::memory_order_acquire) == value) {
      return HeldTransform(object);
    }
    Drop(object);
  }
}

ErrorCode PublishTransform(PX2Handle handle, const HeldTransform& current, HandlePtr replacement,
                           bool* superseded) {
  *superseded = false;
  if (!replacement) return kErrMemory;
  const auto value = reinterpret_cast<uintptr_t>(handle);
  TransformObject* old;
  {
    std::lock_guard<std::mutex> hold(g_lock);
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
  Drop(old);                      // the registry's hold; calls still using it keep it alive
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
    std::lock_guard<std::mutex> hold(g_lock);
    Slot* slot = SlotOf(value);
    // A handle whose slot holds another use (deleted before) or none is left alone.
    if (slot == nullptr || slot->tag.load(std::memory_order_relaxed) != value) return false;
    slot->tag.store(0, std::memory_order_release);
    object = slot->current.exchange(nullptr, std::memory_order_acq_rel);
    // Calls that hold it finish with it; none can take a new hold through this handle.
    object->owner.store(0, std::memory_order_release);
    slot->next_free = g_free_slot;
    g_free_slot = static_cast<uint32_t>(value & kIndexMask);
    --g_live;
  }
  Drop(object);
  return true;
}

size_t RegisteredTransformCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_live;
}

void ResetTransformRegistryForTest() {
  uint64_t used;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    used = g_slots.used;
  }
  for (uint64_t i = 0; i < used; ++i) {
    const uintptr_t value = g_slots.At(i)->tag.load(std::memory_order_acquire);
    if (value != 0) DeleteTransform(reinterpret_cast<PX2Handle>(value));
  }
}

}  // namespace novra
