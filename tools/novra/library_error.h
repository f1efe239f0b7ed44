// The library's error codes told in words.
#ifndef NOVRA_TOOLS_NOVRA_LIBRARY_ERROR_H_
#define NOVRA_TOOLS_NOVRA_LIBRARY_ERROR_H_

#include <string>

namespace novra_tool {

// The library's last error in words, then cleared so the next failure is reported on its own.
std::string LibraryReason();

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_LIBRARY_ERROR_H_
