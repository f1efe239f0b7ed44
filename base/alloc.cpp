#include "base/alloc.h"

#include <malloc.h>  // the heap's block sizes: malloc_usable_size, or _msize on Windows

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace novra {
namespace {

// Trivially destructible process-wide counters: nothing to tear down at unload. Atomic, since the
// host allocates from several threads at once; they only count, so no ordering is needed.
std::atomic<uint64_t> g_live{0};
std::atomic<uint64_t> g_total{0};
std::atomic<uint64_t> g_total_requested{0};
std::atomic<uint64_t> g_fail_countdown{0};  // 0: never fail
std::atomic<uint64_t> g_live_bytes{0};
std::atomic<uint64_t> g_peak_bytes{0};

// The size the C heap gave a block: the allocator keeps no header of its own, so the count costs
// no memory per block.
size_t BlockSize(void* block) {
#ifdef _WIN32
  return _msize(block);
#else
  return malloc_usable_size(block);
#endif
}

void CountBytes(size_t n) {
  const uint64_t now = g_live_bytes.fetch_add(n, std::memory_order_relaxed) + n;
  uint64_t peak = g_peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !g_peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

bool ShouldFail() {
  uint64_t n = g_fail_countdown.load(std::memory_order_relaxed);
  // Count down only while armed, so exactly one allocation sees the countdown reach zero.
  while (n != 0) {
    if (g_fail_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
  }
  return false;
}

}  // namespace

void* Alloc(size_t size) {
  if (ShouldFail()) return nullptr;
  // malloc(0) may answer null; a zero-byte block is still a valid block here.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) {
    g_live.fetch_add(1, std::memory_order_relaxed);
    g_total.fetch_add(1, std::memory_order_relaxed);
    g_total_requested.fetch_add(size, std::memory_order_relaxed);
    CountBytes(BlockSize(block));
  }
  return block;
}

void* AllocZeroed(size_t size) {
  void* block = Alloc(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void Free(void* block) {
  if (block == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  g_live_bytes.fetch_sub(BlockSize(block), std::memory_order_relaxed);
  std::free(block);
}

namespace alloc_test {
void FailNthAllocation(uint64_t n) { g_fail_countdown.store(n, std::memory_order_relaxed); }
uint64_t LiveAllocations() { return g_live.load(std::memory_order_relaxed); }
uint64_t TotalAllocations() { return g_total.load(std::memory_order_relaxed); }
uint64_t TotalBytesRequested() { return g_total_requested.load(std::memory_order_relaxed); }
uint64_t LiveBytes() { return g_live_bytes.load(std::memory_order_relaxed); }
uint64_t PeakBytes() { return g_peak_bytes.load(std::memory_order_relaxed); }
void ResetPeakBytes() { g_peak_bytes.store(LiveBytes(), std::memory_order_relaxed); }
}  // namespace alloc_test

}  // namespace novra
