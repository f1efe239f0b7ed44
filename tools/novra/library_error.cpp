#include "tools/novra/library_error.h"

#include "novra/px2.h"

namespace novra_tool {

std::string LibraryReason() {
  const uint32_t code = PX2GetLastError();
  PX2ResetErrorCode();
  const char* text = nullptr;
  switch (code) {
    case PX2_ERR_NONE:
      text = "no reason given";
      break;
    case PX2_ERR_MEMORY:
      text = "out of memory";
      break;
    case PX2_ERR_NO_SUCH_FILE:
      text = "no such file";
      break;
    case PX2_ERR_FILE_ACCESS:
      text = "a file cannot be opened, created or renamed";
      break;
    case PX2_ERR_MALFORMED:
      text = "the data are short or malformed";
      break;
    case PX2_ERR_BAD_ARGUMENT:
      text = "refused: an argument or a combination of colour spaces it does not convert";
      break;
    case PX2_ERR_NOTHING_USABLE:
      text = "a profile offers nothing usable for this conversion";
      break;
    default:
      text = "unknown error";
      break;
  }
  return std::string(text) + " (error " + std::to_string(code) + ")";
}

}  // namespace novra_tool
