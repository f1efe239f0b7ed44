#include "engine/last_error.h"

namespace novra {
namespace {
uint32_t g_last_error = kErrNone;
}  // namespace

void SetLastError(uint32_t code) { g_last_error = code; }
uint32_t GetLastError() { return g_last_error; }
void ResetLastError() { g_last_error = kErrNone; }

}  // namespace novra
