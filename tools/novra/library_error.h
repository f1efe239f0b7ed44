// The library's error codes told in words.
#ifndef NOVRA_TOOLS_NOVRA_LIBRARY_ERROR_H_
#define NOVRA_TOOLS_NOVRA_LIBRARY_ERROR_H_

#include <cstdint>
#include <string>

namespace novra_tool {

// The library's last error in words, then cleared so the next failure is reported on its own.
std::string LibraryReason();

// Why the library could not write the file at `path`: the system's words when the place refuses
// a new file (a read-only file system, no permission, no such directory) or has no room for the
// `needed` bytes the file takes, since the library's code alone cannot tell these apart;
// otherwise the library's reason. Clears the library's error.
std::string WriteFailureReason(const std::string& path, uint64_t needed = 0);

// "no space left on the device" (or the quota's words) when a write failed with `err` for want
// of room, or when the file system of `path` has fewer than `needed` bytes (one block at least)
// free for it; otherwise empty. A writer that fails for want of room often removes what it wrote
// before the question is asked, so the free space is compared with what the file would take.
std::string NoRoomReason(const std::string& path, int err, uint64_t needed = 0);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_LIBRARY_ERROR_H_
