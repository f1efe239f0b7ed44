// Writing a profile back out: the big-endian image of a profile object, and saving a created
// profile to its path with a ".bak" backup of the file it replaces.
#ifndef NOVRA_PROFILE_PROFILE_WRITER_H_
#define NOVRA_PROFILE_PROFILE_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "base/alloc.h"
#include "profile/profile.h"

namespace novra {

// Longest save path whose backup name (path + ".bak" + zero) fits the 256-byte name buffer.
constexpr size_t kMaxSavePathLength = 251;

// The image of `profile`: header (its size field set to the image size, in the object too), tag
// count, tag table, then each tag in list order on a 4-byte boundary, padding zero. Null with store
// error 1 when memory runs out. `length` receives the image size when given.
Owned<uint8_t> SerializeProfile(Profile* profile, size_t* length = nullptr);

// Writes a created profile to its save path (1 and nothing written when it has none). An existing
// file there is kept as the path with ".bak" appended, replacing an older backup, without ever
// leaving its own name meanwhile; when the backup name would not fit its 256-byte buffer (a path
// over 251 characters), the save is refused with store error 4 before anything is touched, as is
// a path naming a directory or a file the caller may not write. The new file is made beside the
// path and takes its place once complete, so a save that fails (1 memory, 4 cannot create or
// rename, 5 short write) leaves the former file in place as well as in the backup, and no partial
// file.
int32_t SaveProfile(Profile* profile);

}  // namespace novra

#endif  // NOVRA_PROFILE_PROFILE_WRITER_H_
