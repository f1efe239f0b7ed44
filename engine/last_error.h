// The engine's process-wide last-error value. Failing operations store their code here; success
// never clears it, only an explicit reset does.
#ifndef NOVRA_ENGINE_LAST_ERROR_H_
#define NOVRA_ENGINE_LAST_ERROR_H_

#include <cstdint>

namespace novra {

enum ErrorCode : uint32_t {
  kErrNone = 0,
  kErrMemory = 1,
  kErrNoSuchFile = 3,
  kErrFileAccess = 4,  // exists but cannot be opened, created or renamed
  kErrMalformed = 5,   // too short, inconsistent, or a write stored fewer bytes
  kErrBadArgument = 11,
  kErrNothingUsable = 12,
};

void SetLastError(uint32_t code);
uint32_t GetLastError();
void ResetLastError();

}  // namespace novra

#endif  // NOVRA_ENGINE_LAST_ERROR_H_
