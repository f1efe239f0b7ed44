#include "base/monotonic_clock.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <chrono>
#endif

namespace novra {

#if defined(_WIN32)
// Since Windows XP the counter neither fails nor changes frequency while the system runs.
uint64_t MonotonicTicks() noexcept {
  LARGE_INTEGER now;
  (void)QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(now.QuadPart);
}

double NanosecondsBetween(uint64_t start, uint64_t end) noexcept {
  LARGE_INTEGER per_second;
  (void)QueryPerformanceFrequency(&per_second);
  return static_cast<double>(end - start) * 1e9 / static_cast<double>(per_second.QuadPart);
}
#else
// steady_clock's ticks are nanoseconds on glibc; the duration cast keeps it right wherever not.
uint64_t MonotonicTicks() noexcept {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

double NanosecondsBetween(uint64_t start, uint64_t end) noexcept {
  return static_cast<double>(end - start);
}
#endif

}  // namespace novra
