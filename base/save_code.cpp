#include "base/save_code.h"

#include "base/path_exists.h"

namespace novra {

ErrorCode SaveCode(ReplaceResult result) {
  switch (result) {
    case ReplaceResult::kDone:
      return kErrNone;
    case ReplaceResult::kNoMemory:
      return kErrMemory;
    case ReplaceResult::kShortWrite:
      return kErrMalformed;
    case ReplaceResult::kRefused:
    case ReplaceResult::kCannotCreate:
    case ReplaceResult::kCannotBackUp:
    case ReplaceResult::kCannotRename:
      break;
  }
  return kErrFileAccess;
}

ErrorCode EngineSaveCode(ErrorCode code, const char* path) {
  // A refusal and a failed backup are said of something that is there; in practice only a file
  // that could not be created or renamed into place finds nothing at its path.
  return code == kErrFileAccess && !PathExists(path) ? kErrNoSuchFile : code;
}

}  // namespace novra
