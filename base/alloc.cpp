#include "base/alloc.h"

#include <cstdlib>
#include <cstring>

namespace novra {
namespace {

// Trivially destructible process-wide counters: nothing to tear down at unload.
uint64_t g_live = 0;
uint64_t g_total = 0;
uint64_t g_fail_countdown = 0;  // 0: never fail

bool ShouldFail() {
  if (g_fail_countdown == 0) return false;
  return --g_fail_countdown == 0;
}

}  // namespace

void* Alloc(size_t size) {
  if (ShouldFail()) return nullptr;
  // malloc(0) may answer null; a zero-byte block is still a valid block here.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) {
    ++g_live;
    ++g_total;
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
  --g_live;
  std::free(block);
}

namespace alloc_test {
void FailNthAllocation(uint64_t n) { g_fail_countdown = n; }
uint64_t LiveAllocations() { return g_live; }
uint64_t TotalAllocations() { return g_total; }
}  // namespace alloc_test

}  // namespace novra
