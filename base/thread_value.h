// Values kept per host thread: each slot holds one pointer-sized value for every thread, zero in a
// thread until that thread sets it. On Windows a slot is one of the system's thread-local storage
// indices, taken at first need and given back when novra.dll unloads (the compiler's thread_local
// would bring a thread library into the DLL); elsewhere it is the compiler's thread_local.
#ifndef NOVRA_BASE_THREAD_VALUE_H_
#define NOVRA_BASE_THREAD_VALUE_H_

#include <cstdint>

namespace novra {

enum class ThreadSlot : unsigned {
  kProfileUses,  // the innermost profile use of the thread
  kStoreError,   // the code of the thread's latest store failure
  kCount
};

// The calling thread's value of the slot.
uintptr_t ThreadValue(ThreadSlot slot) noexcept;

// Sets the calling thread's value. False, with nothing set, only when Windows has no storage index
// left for a slot used the first time (novra.dll takes its slots when it loads, and fails to load
// without them, so inside the DLL this never fails).
bool SetThreadValue(ThreadSlot slot, uintptr_t value) noexcept;

// Windows: takes the storage indices of every slot not yet taken; false when the system has none
// left. Elsewhere true. novra.dll calls it when it loads.
bool ReserveThreadSlots() noexcept;

// Windows: gives the storage indices back (novra.dll calls it when it unloads: a host that loads
// and unloads the DLL again and again must not run out of them). No thread may be inside the
// library.
void ReleaseThreadSlots() noexcept;

}  // namespace novra

#endif  // NOVRA_BASE_THREAD_VALUE_H_
