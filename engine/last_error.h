// The engine's process-wide last-error value. Failing operations store their code here; success
// never clears it, only an explicit reset does. It is shared by every thread: a value read after a
// call belongs to whichever call, on any thread, wrote it last.
#ifndef NOVRA_ENGINE_LAST_ERROR_H_
#define NOVRA_ENGINE_LAST_ERROR_H_

#include <cstddef>
#include <cstdint>

#include "base/error_code.h"

namespace novra {

// Stores a failure's code. kErrNone stores nothing: only ResetLastError clears the value, so a
// failure that reached an export without a code cannot wipe out the reason of an earlier one.
void SetLastError(uint32_t code);
uint32_t GetLastError();
void ResetLastError();

// How an export ends a refused call: the code is stored for PX2GetLastError and the call answers
// 0 or null. `return Refuse(kErrBadArgument);`
inline int32_t Refuse(uint32_t code) {
  SetLastError(code);
  return 0;
}
inline std::nullptr_t RefuseNull(uint32_t code) {
  SetLastError(code);
  return nullptr;
}

// What an export that answers 1 or 0 returns for an internal function's code.
inline int32_t Answer(ErrorCode code) { return code == kErrNone ? 1 : Refuse(code); }

}  // namespace novra

#endif  // NOVRA_ENGINE_LAST_ERROR_H_
