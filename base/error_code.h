// The failure codes the engine reports. Internal functions return them (kErrNone on success), or
// return a null result and put the code in an ErrorCode out-parameter; only the export that
// answers the caller stores a code in the process-wide last error.
#ifndef NOVRA_BASE_ERROR_CODE_H_
#define NOVRA_BASE_ERROR_CODE_H_

#include <cstddef>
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

// Puts `code` in the caller's out-parameter and gives the null result that goes with it:
// `return NullWith(error, kErrMemory);` in a function returning a pointer or an owning pointer.
inline std::nullptr_t NullWith(ErrorCode* error, ErrorCode code) {
  *error = code;
  return nullptr;
}

}  // namespace novra

#endif  // NOVRA_BASE_ERROR_CODE_H_
