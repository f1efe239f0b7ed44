// The lock of a process-wide registry or of one shared object. It is ready before any code runs
// (constant-initialised, so no other static constructor can reach it unready) and needs no teardown
// at unload, on both systems: glibc's std::mutex is both already, while on Windows a slim
// reader/writer lock, whose unlocked state is a zero pointer, takes its place. The Windows lock is
// the system's own, not the C++ runtime's, whose mutex would bring a thread library into novra.dll.
// A lock is released by the thread that took it, and never taken twice by one thread.
#ifndef NOVRA_BASE_LOCK_H_
#define NOVRA_BASE_LOCK_H_

#if !defined(_WIN32)
#include <mutex>
#endif

namespace novra {

class Lock {
 public:
  constexpr Lock() noexcept = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

#if defined(_WIN32)
  void Acquire() noexcept;
  void Release() noexcept;

 private:
  // The storage of an SRWLOCK: one pointer-sized word, zero when unlocked.
  void* state_ = nullptr;
#else
  void Acquire() noexcept { mutex_.lock(); }
  void Release() noexcept { mutex_.unlock(); }

 private:
  std::mutex mutex_;
#endif
};

// Lets another ready thread run on this processor before the caller goes on.
void YieldThread() noexcept;

// Holds a lock for the life of a scope; Unlock lets it go early.
class LockHold {
 public:
  explicit LockHold(Lock& lock) noexcept : lock_(&lock) { lock_->Acquire(); }
  ~LockHold() { Unlock(); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
  void Unlock() noexcept {
    if (lock_ != nullptr) lock_->Release();
    lock_ = nullptr;
  }

 private:
  Lock* lock_;
};

}  // namespace novra

#endif  // NOVRA_BASE_LOCK_H_
