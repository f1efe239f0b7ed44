#include "base/thread_value.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#endif

namespace novra {
namespace {

constexpr unsigned kSlots = static_cast<unsigned>(ThreadSlot::kCount);

#if defined(_WIN32)
// Index + 1 of each slot's storage, 0 while none is taken. Two threads taking a slot's first index
// at once both ask the system; the one that loses the exchange gives its index back.
std::atomic<DWORD> g_index_plus_one[kSlots];

DWORD TakeIndex(unsigned slot) noexcept {
  DWORD known = g_index_plus_one[slot].load(std::memory_order_acquire);
  if (known != 0) return known;
  const DWORD made = TlsAlloc();
  if (made == TLS_OUT_OF_INDEXES) return 0;
  if (g_index_plus_one[slot].compare_exchange_strong(known, made + 1, std::memory_order_acq_rel)) {
    return made + 1;
  }
  (void)TlsFree(made);
  return known;
}
#else
thread_local uintptr_t t_values[kSlots];
#endif

}  // namespace

#if defined(_WIN32)
uintptr_t ThreadValue(ThreadSlot slot) noexcept {
  const DWORD index = g_index_plus_one[static_cast<unsigned>(slot)].load(std::memory_order_acquire);
  if (index == 0) return 0;  // no thread has set it yet
  // TlsGetValue clears the thread's system error code; a caller about to read its own is given it
  // back.
  const DWORD saved = GetLastError();
  const auto value = reinterpret_cast<uintptr_t>(TlsGetValue(index - 1));
  SetLastError(saved);
  return value;
}

bool SetThreadValue(ThreadSlot slot, uintptr_t value) noexcept {
  const DWORD index = TakeIndex(static_cast<unsigned>(slot));
  if (index == 0) return value == 0;  // unset, and so zero in every thread already
  return TlsSetValue(index - 1, reinterpret_cast<void*>(value)) != 0;
}

bool ReserveThreadSlots() noexcept {
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    if (TakeIndex(slot) == 0) return false;
  }
  return true;
}

void ReleaseThreadSlots() noexcept {
  for (std::atomic<DWORD>& slot : g_index_plus_one) {
    const DWORD index = slot.exchange(0, std::memory_order_acq_rel);
    if (index != 0) (void)TlsFree(index - 1);
  }
}
#else
uintptr_t ThreadValue(ThreadSlot slot) noexcept { return t_values[static_cast<unsigned>(slot)]; }

bool SetThreadValue(ThreadSlot slot, uintptr_t value) noexcept {
  t_values[static_cast<unsigned>(slot)] = value;
  return true;
}

bool ReserveThreadSlots() noexcept { return true; }
void ReleaseThreadSlots() noexcept {}
#endif

}  // namespace novra
