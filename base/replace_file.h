// Writing a whole file so that a reader never sees half of it: the bytes go to a new file beside
// the target, and only a complete, closed copy is renamed over the target. A write that fails part
// way (disk full, file-size limit) leaves the former file exactly as it was and no stray copy.
#ifndef NOVRA_BASE_REPLACE_FILE_H_
#define NOVRA_BASE_REPLACE_FILE_H_

#include <cstddef>

namespace novra {

enum class ReplaceResult {
  kDone,
  kNoMemory,      // the sibling's name could not be allocated
  kCannotCreate,  // no sibling file could be created in the target's directory
  kShortWrite,    // writing, flushing or closing the sibling failed
  kCannotRename,  // the complete sibling could not take the target's place
};

// Writes `size` bytes to `path`, replacing any file there only once all of them are on disk.
// A replaced file keeps its permission bits; a new one gets the usual ones (0666 less the umask).
ReplaceResult WriteFileReplacing(const char* path, const void* data, size_t size);

}  // namespace novra

#endif  // NOVRA_BASE_REPLACE_FILE_H_
