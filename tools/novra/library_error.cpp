/*
 * Turns a failed library call or file write into a phrase for the user. The write path takes the
 * library's pending error first, then asks the system about the target file or its directory, then
 * about free space, and falls back on the library's words when neither explains the failure. An
 * empty string from the space check means that lack of room was not shown.
 */
#include "tools/novra/library_error.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

// Gives "." for "out.tif", "/" for "/out.tif" and "a/b" for "a/b/out.tif", so the result is never
// empty for a relative name or a file in the root.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string NoRoomReason(const std::string& path, int err, uint64_t needed) {
  if (err == ENOSPC) return "no space left on the device";
#ifdef EDQUOT
  if (err == EDQUOT) return "the disk quota is exceeded";
#endif
  struct statvfs fs;
  // The directory is queried because the file itself may not exist.
  if (::statvfs(DirectoryOf(path).c_str(), &fs) != 0) return {};
  // f_bavail counts units of f_frsize; f_bsize stands in when that is zero.
  const uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  const uint64_t room = uint64_t(fs.f_bavail) * block;
  // A file takes whole blocks, and a new one an inode.
  if (room < std::max<uint64_t>(needed + block, 2 * block) || fs.f_favail == 0) {
    return "no space left on the device (" + std::to_string(room / 1024) + " KiB free in " +
           DirectoryOf(path) +
           (needed != 0 ? ", about " + std::to_string((needed + 1023) / 1024) + " KiB needed)"
                        : std::string(")"));
  }
  return {};
}

std::string WriteFailureReason(const std::string& path, uint64_t needed) {
  // Taken first so that the library's error is cleared on every return path below.
  const std::string library = LibraryReason();
  // An existing file must take writing; a new one needs a directory that takes new entries.
  if (::access(path.c_str(), F_OK) == 0) {
    if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    const std::string room = NoRoomReason(path, 0, needed);
    return room.empty() ? library : room;
  }
  const std::string dir = DirectoryOf(path);
  if (::access(dir.c_str(), W_OK) != 0) {
    // Saved before building strings, which could change errno.
    const int e = errno;
    if (e == ENOENT) return "no directory " + dir;
    return std::strerror(e);
  }
  const std::string room = NoRoomReason(path, 0, needed);
  return room.empty() ? library : room;
}

}  // namespace novra_tool
