// A value computed on first use, once per process, whichever host thread asks first; the others
// wait for it and then read it. A function-local static with a dynamic initialiser does the same,
// but its guard comes from the C++ runtime, whose Windows build takes the guard's lock and wait
// from a thread library that would then be linked into novra.dll (and its exception machinery with
// it). A Once is constant-initialised and trivially destructible, like every process-wide value:
//
//   static Table table;  // zero until filled
//   static Once once;
//   once.Run([] { FillTable(&table); });
#ifndef NOVRA_BASE_ONCE_H_
#define NOVRA_BASE_ONCE_H_

#include <atomic>

#include "base/lock.h"

namespace novra {

class Once {
 public:
  constexpr Once() noexcept = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  // Runs `fill` unless a call before has finished it; a call meanwhile waits for it. What `fill`
  // wrote is visible to every caller once Run returns.
  template <typename Fill>
  void Run(Fill&& fill) noexcept {
    if (done_.load(std::memory_order_acquire)) return;
    LockHold hold(lock_);
    if (done_.load(std::memory_order_relaxed)) return;
    fill();
    done_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool> done_{false};
  Lock lock_;
};

}  // namespace novra

#endif  // NOVRA_BASE_ONCE_H_
