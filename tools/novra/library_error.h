// The library's error codes told in words.
#ifndef NOVRA_TOOLS_NOVRA_LIBRARY_ERROR_H_
#define NOVRA_TOOLS_NOVRA_LIBRARY_ERROR_H_

#include <string>

namespace novra_tool {

// The library's last error in words, then cleared so the next failure is reported on its own.
std::string LibraryReason();

// Why the library could not write the file at `path`: the system's words when the place refuses
// a new file (a read-only file system, no permission, no such directory), since the library's
// code alone cannot tell these apart; otherwise the library's reason. Clears the library's error.
std::string WriteFailureReason(const std::string& path);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_LIBRARY_ERROR_H_
