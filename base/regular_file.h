// Opening a file for reading only when it is a regular file. A path may name a FIFO, a device or a
// directory; reading one of those would block (a FIFO with no writer), never end (/dev/zero) or
// make no sense, so they are refused before a byte is read, and the open itself never waits.
#ifndef NOVRA_BASE_REGULAR_FILE_H_
#define NOVRA_BASE_REGULAR_FILE_H_

#include <cstdint>

#include "base/file_ptr.h"

namespace novra {

// A binary read stream on the regular file at `path`, with its length in bytes in `*size`; null
// when the path cannot be opened or names anything but a regular file.
FilePtr OpenRegularFile(const char* path, uint64_t* size);

}  // namespace novra

#endif  // NOVRA_BASE_REGULAR_FILE_H_
