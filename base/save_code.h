// What a save answers when its whole-file write (base/replace_file.h) fails: one translation for
// every saver of the library, so that the same failure gives the same code whichever form is being
// stored.
//
// Every saver says 1 when memory ran out and 5 when the write was cut short (a full disk, a quota).
// A file that could not be put at its path at all (the path refused, no new file made, the backup
// of the former one not made, the new one not renamed into place) is 4.
//
// The engine's savers tell one case of 4 apart: when nothing is at the path they say 3, so that a
// caller sees a missing directory as no such file and a protected or busy one as a file it cannot
// write. The profile store's codes have no 3, so a profile save says 4 either way. The device
// link, which saves through the store, has a wider rule of its own: nothing at its path after a
// failed save is 3 whatever step failed (storage/device_link.cpp).
#ifndef NOVRA_BASE_SAVE_CODE_H_
#define NOVRA_BASE_SAVE_CODE_H_

#include "base/error_code.h"
#include "base/replace_file.h"

namespace novra {

// The store's answer, and the first step of the engine's: kErrNone, 1, 4 or 5.
ErrorCode SaveCode(ReplaceResult result);

// The engine's answer for a save to `path` that answered `code`: a 4 with nothing at the path
// becomes 3; every other code stays as it is. Asked only after the save, of what it left there.
ErrorCode EngineSaveCode(ErrorCode code, const char* path);

// The engine's answer for a whole-file write to `path`.
inline ErrorCode EngineSaveCode(ReplaceResult result, const char* path) {
  return EngineSaveCode(SaveCode(result), path);
}

}  // namespace novra

#endif  // NOVRA_BASE_SAVE_CODE_H_
