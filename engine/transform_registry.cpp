#include "engine/transform_registry.h"

#include <atomic>
#include <new>
#include <type_traits>

#include "base/lock.h"
#include "engine/last_error.h"

namespace novra {
namespace {

// A handle is (generation << kIndexBits) | (slot + 1): never null, and a generation that is never 0
// keeps small made-up integers from matching. On 64-bit hosts both halves have 32 bits, so a slot
// must be reused four billion times before an old handle could name it again.
constexpr unsigned kIndexBits = sizeof(uintptr_t) >= 8 ? 32 : 20;
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;
constexpr uint32_t kGenerationLimit =
    sizeof(uintptr_t) >= 8 ? UINT32_MAX : static_cast<uint32_t>(UINTPTR_MAX >> kIndexBits);

struct Slot {
  // The value of the live handle using the slot, 0 while it is free. Readers compare against it
  // before and after taking the handle record, so a slot reused in between is noticed.
  std::atomic<uintptr_t> tag;
  std::atomic<HandleRecord*> handle_record;
  uint32_t generation;  // of the latest use; under the lock
  uint32_t next_free;   // slot + 1 of the next free slot, 0 at the end; under the lock
};

// The table grows by chunks that double in size and are never freed, so any handle value can be
// checked against its slot at any time. Chunk k holds kFirstChunk << k slots; the first is static,
// so an ordinary number of live transforms never allocates for the table.
constexpr uint32_t kFirstChunkBits = 10;
constexpr uint32_t kFirstChunk = 1u << kFirstChunkBits;
constexpr unsigned kMaxChunks = kIndexBits - kFirstChunkBits + 1;
constexpr uint64_t kMaxSlots = kIndexMask;  // slot + 1 must fit the index bits

// Trivially destructible process-wide state: nothing to tear down at unload.
static_assert(std::is_trivially_destructible<Lock>::value, "the lock needs no teardown");
Lock g_lock;
Slot g_first_chunk[kFirstChunk];
std::atomic<Slot*> g_chunks[kMaxChunks];  // [0] unused: the first chunk is g_first_chunk
uint64_t g_slots_used = 0;                // slots ever handed out; under the lock
uint32_t g_free_head = 0;                 // slot + 1 of the first free slot; under the lock
size_t g_live = 0;                        // under the lock

uint64_t ChunkStart(unsigned k) { return uint64_t{kFirstChunk} * ((uint64_t{1} << k) - 1); }

unsigned ChunkOf(uint64_t index) {
  const uint64_t q = index / kFirstChunk + 1;
  return 63u - static_cast<unsigned>(__builtin_clzll(q));  // floor(log2 q)
}

// The slot of a table index, or null when its chunk has not been made.
Slot* SlotAt(uint64_t index) {
  const unsigned k = ChunkOf(index);
  if (k >= kMaxChunks) return nullptr;
  Slot* chunk = k == 0 ? g_first_chunk : g_chunks[k].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : chunk + (index - ChunkStart(k));
}

// The slot a handle value names, or null when it names none that exists.
Slot* SlotOf(uintptr_t value) {
  const uintptr_t low = value & kIndexMask;
  return low == 0 ? nullptr : SlotAt(low - 1);
}

// A slot for a new handle (under the lock); kMaxSlots when the table cannot grow.
uint64_t TakeSlot() {
  if (g_free_head != 0) {
    const uint64_t index = g_free_head - 1;
    g_free_head = SlotAt(index)->next_free;
    return index;
  }
  if (g_slots_used >= kMaxSlots) return kMaxSlots;
  const uint64_t index = g_slots_used;
  const unsigned k = ChunkOf(index);
  if (k != 0 && g_chunks[k].load(std::memory_order_relaxed) == nullptr) {
    const size_t count = size_t{kFirstChunk} << k;
    auto* chunk = static_cast<Slot*>(Alloc(sizeof(Slot) * count));
    if (chunk == nullptr) return kMaxSlots;
    for (size_t i = 0; i < count; ++i) new (&chunk[i]) Slot{};
    // Published after its slots are built: a reader that finds the chunk finds them ready.
    g_chunks[k].store(chunk, std::memory_order_release);
  }
  ++g_slots_used;
  return index;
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
    LockHold hold(g_lock);
    const uint64_t index = TakeSlot();
    if (index == kMaxSlots) {
      SetLastError(kErrMemory);
      return nullptr;
    }
    Slot* slot = SlotAt(index);
    slot->generation = slot->generation >= kGenerationLimit ? 1 : slot->generation + 1;
    value = (static_cast<uintptr_t>(slot->generation) << kIndexBits) |
            static_cast<uintptr_t>(index + 1);
    // The handle record first, then the tag that makes it findable.
    slot->handle_record.store(handle.release(), std::memory_order_release);
    slot->tag.store(value, std::memory_order_release);
    ++g_live;
  }
  return reinterpret_cast<PX2Handle>(value);
}

HandleRecord* HandleRecordOf(PX2Handle handle) {
  if (handle == nullptr) return nullptr;
  const auto value = reinterpret_cast<uintptr_t>(handle);
  if (Slot* slot = SlotOf(value)) {
    if (slot->tag.load(std::memory_order_acquire) == value) {
      HandleRecord* h = slot->handle_record.load(std::memory_order_acquire);
      // Still the same use of the slot: h belongs to this handle, not to a later one.
      if (h != nullptr && slot->tag.load(std::memory_order_acquire) == value) return h;
    }
  }
  SetLastError(kErrBadArgument);
  return nullptr;
}

bool DeleteTransform(PX2Handle handle) {
  if (handle == nullptr) return false;
  const auto value = reinterpret_cast<uintptr_t>(handle);
  HandleRecord* h;
  {
    LockHold hold(g_lock);
    Slot* slot = SlotOf(value);
    // A handle whose slot holds another use (deleted before) or none is left alone.
    if (slot == nullptr || slot->tag.load(std::memory_order_relaxed) != value) return false;
    slot->tag.store(0, std::memory_order_release);
    h = slot->handle_record.exchange(nullptr, std::memory_order_acq_rel);
    slot->next_free = g_free_head;
    g_free_head = static_cast<uint32_t>(value & kIndexMask);
    --g_live;
  }
  HandleDeleter()(h);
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
    used = g_slots_used;
  }
  for (uint64_t i = 0; i < used; ++i) {
    const uintptr_t value = SlotAt(i)->tag.load(std::memory_order_acquire);
    if (value != 0) DeleteTransform(reinterpret_cast<PX2Handle>(value));
  }
}

}  // namespace novra
