// The library's one heap allocator. Every block the library takes comes from Alloc and goes back
// through Free, so tests can make a chosen allocation fail and count what is still live.
#ifndef NOVRA_BASE_ALLOC_H_
#define NOVRA_BASE_ALLOC_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace novra {

// A new uninitialised block of `size` bytes, or null when memory runs out (or a test says so).
void* Alloc(size_t size);
// A new block of `size` bytes, all zero.
void* AllocZeroed(size_t size);
// Returns a block from Alloc; null is allowed.
void Free(void* block);

struct FreeDeleter {
  void operator()(void* block) const { Free(block); }
};

// A block owned by the library's allocator.
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

template <class T>
Owned<T> AllocOwned(size_t count = 1) {
  return Owned<T>(static_cast<T*>(Alloc(sizeof(T) * count)));
}

namespace alloc_test {
// The n-th allocation from now fails (n = 1: the next one); 0 turns failure off.
void FailNthAllocation(uint64_t n);
// Blocks handed out and not yet freed.
uint64_t LiveAllocations();
// Allocations made since load.
uint64_t TotalAllocations();
// Bytes asked for by those allocations, as requested (no heap rounding): the same calls on the
// same data ask for the same bytes, whatever state the heap is in.
uint64_t TotalBytesRequested();
// Bytes held in live blocks (as the C heap sized them, which may round a request up), and the most
// held at once since the last ResetPeakBytes: what a test reads to bound a call's memory.
uint64_t LiveBytes();
uint64_t PeakBytes();
void ResetPeakBytes();
}  // namespace alloc_test

}  // namespace novra

#endif  // NOVRA_BASE_ALLOC_H_
