#include "base/lock.h"

#include <type_traits>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <thread>
#endif

namespace novra {

// Both promises of the header, checked where the lock is built: nothing to run at unload, and a
// value the compiler can fix before the first instruction.
static_assert(std::is_trivially_destructible<Lock>::value, "the lock needs no teardown");
static_assert((Lock(), true), "the lock is ready without a constructor call at run time");

#if defined(_WIN32)
static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRW lock is one pointer");

// The word is the lock: the zero-initialised member is SRWLOCK_INIT.
void Lock::Acquire() noexcept { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }
void Lock::Release() noexcept { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state_)); }

void YieldThread() noexcept { (void)SwitchToThread(); }
#else
void YieldThread() noexcept { std::this_thread::yield(); }
#endif

}  // namespace novra
