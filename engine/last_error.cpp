#include "engine/last_error.h"

#include <atomic>

namespace novra {
namespace {
// One value for the whole process, written from whichever thread fails; atomic so that concurrent
// calls overwrite each other's code cleanly instead of racing.
std::atomic<uint32_t> g_last_error{kErrNone};
}  // namespace

void SetLastError(uint32_t code) {
  if (code != kErrNone) g_last_error.store(code, std::memory_order_relaxed);
}
uint32_t GetLastError() { return g_last_error.load(std::memory_order_relaxed); }
void ResetLastError() { g_last_error.store(kErrNone, std::memory_order_relaxed); }

}  // namespace novra
