// A clock for timing the library's own work: it never goes back, and its readings mean something
// only against each other, within one process. On Windows it is the performance counter itself (the
// C++ runtime's steady_clock reaches it through a thread library that novra.dll does without).
#ifndef NOVRA_BASE_MONOTONIC_CLOCK_H_
#define NOVRA_BASE_MONOTONIC_CLOCK_H_

#include <cstdint>

namespace novra {

// The clock's reading now, in ticks of the system's own length.
uint64_t MonotonicTicks() noexcept;

// The time from one reading to a later one, in nanoseconds.
double NanosecondsBetween(uint64_t start, uint64_t end) noexcept;

}  // namespace novra

#endif  // NOVRA_BASE_MONOTONIC_CLOCK_H_
