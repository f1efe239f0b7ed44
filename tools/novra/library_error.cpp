/*
 * Turns the library's last error code into words, and for a failed write first asks the file
 * system for a better explanation. Both functions read the code and clear it, so call one of them
 * once, straight after the failing call.
 */
#include "tools/novra/library_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::string WriteFailureReason(const std::string& path) {
  // Taken first so that the library's error is cleared on each path out, even where the system's
  // words are returned.
  const std::string library = LibraryReason();
  // An existing file must take writing; a new one needs a directory that takes new entries.
  if (::access(path.c_str(), F_OK) == 0) {
    if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    return library;
  }
  // "a/b.icc" gives "a", "/b.icc" gives "/", and a bare "b.icc" gives ".".
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  if (::access(dir.c_str(), W_OK) != 0) {
    // Saved at once, since building strings may change errno.
    const int e = errno;
    if (e == ENOENT) return "no directory " + dir;
    return std::strerror(e);
  }
  return library;
}

}  // namespace novra_tool
