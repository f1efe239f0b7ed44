// The failure codes the engine reports. Internal functions return them (kErrNone on success); the
// export that answers the caller stores the code in the process-wide last error.
#ifndef NOVRA_BASE_ERROR_CODE_H_
#define NOVRA_BASE_ERROR_CODE_H_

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

}  // namespace novra

#endif  // NOVRA_BASE_ERROR_CODE_H_
