// Writing a whole file so that a reader never sees half of it, nor a moment without the file: the
// bytes go to a new file the reader cannot see, and only a complete, closed copy takes the
// target's name, in one step that replaces whatever was there. A write that fails part way (disk
// full, file-size limit) leaves the former file exactly as it was and no stray copy.
//
// Every saver of the library goes through here, so all of them refuse the same things: a target
// that is a directory, or a file the caller may not write, is left alone before anything is made.
//
// A path that is a symbolic link saves to the file the link leads to (base/link_target.h): the
// link stays as it is, and the new file, its temporary and its backup are made in the real file's
// directory, so everything said here of the target is said of that file. A link that leads to no
// file is refused as a path into a missing directory is; the real file's directory and the real
// file are judged as the target would be.
//
// Where the file system can make unnamed files (Linux), the new file has no name until it is
// complete, so a process killed while writing leaves nothing behind; elsewhere it is written under
// a sibling name (path + ".~" + process id + "." + counter) that a failure removes.
#ifndef NOVRA_BASE_REPLACE_FILE_H_
#define NOVRA_BASE_REPLACE_FILE_H_

#include <cstddef>

namespace novra {

enum class ReplaceResult {
  kDone,
  kNoMemory,      // a name or buffer could not be allocated; nothing touched
  kRefused,       // the path is empty, or names a directory or a file the caller may not write
  kCannotCreate,  // no new file could be created in the target's directory, or the path is a
                  // link that leads to no file (its target missing, a loop of links)
  kShortWrite,    // writing, flushing or closing the new file failed
  kCannotBackUp,  // the backup could not be made; the target is untouched
  kCannotRename,  // the complete new file could not take the target's place
};

enum class Backup {
  kNone,
  // A file already at the path is kept as path + ".bak" (replacing an older backup) before the new
  // one takes its place. The backup is a second name for the former file where the file system
  // has them, else a copy of it; the former file never leaves its own name meanwhile.
  kKeepFormer,
};

// Writes `size` bytes to `path`, replacing any file there only once all of them are written.
// A replaced file's permission bits carry over to the new one (where the system has them); a new
// file gets the usual ones (0666 less the umask). `path` is a narrow string as the C runtime's
// fopen takes it (on Windows, in the process's code page).
ReplaceResult WriteFileReplacing(const char* path, const void* data, size_t size,
                                 Backup backup = Backup::kNone);

}  // namespace novra

#endif  // NOVRA_BASE_REPLACE_FILE_H_
