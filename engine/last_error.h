// The engine's process-wide last-error value. Failing operations store their code here; success
// never clears it, only an explicit reset does. It is shared by every thread: a value read after a
// call belongs to whichever call, on any thread, wrote it last.
#ifndef NOVRA_ENGINE_LAST_ERROR_H_
#define NOVRA_ENGINE_LAST_ERROR_H_

#include <cstdint>

#include "base/error_code.h"

namespace novra {

void SetLastError(uint32_t code);
uint32_t GetLastError();
void ResetLastError();

}  // namespace novra

#endif  // NOVRA_ENGINE_LAST_ERROR_H_
