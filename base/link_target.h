// Where a save through a symbolic link lands. A user who saves to a link means the file behind it,
// as an editor writes through a link: the link stays, and the file it leads to is replaced (with
// its backup beside it). Renaming a new file over the link's own name would turn the link into a
// copy and leave the real file behind, stale.
//
// Only the last part of a path is followed here; the directories on the way are the system's to
// walk, as they are for any open. A link's target is taken as the system takes it: an absolute
// one as it stands, a relative one from the directory that holds the link, level after level. Both
// systems follow the same steps; reading one link is all that differs (readlink on POSIX systems,
// the symbolic-link reparse point on Windows, where junctions and other reparse points are left as
// the directories or files they present).
#ifndef NOVRA_BASE_LINK_TARGET_H_
#define NOVRA_BASE_LINK_TARGET_H_

#include <cstddef>

#include "base/alloc.h"
#include "base/replace_file.h"

namespace novra {

// Links followed before a chain counts as a loop (the limit Linux sets on a path's links).
constexpr int kMaxLinkLevels = 40;

enum class LinkTarget {
  kFound,     // *real holds the file's name, or null when `path` is not a link (use it as it is)
  kNoMemory,  // a name could not be allocated
  // The path is a link that leads to no file: its last target is missing, a chain is a loop or
  // longer than kMaxLinkLevels, or a link on the way cannot be read.
  kNowhere,
};

// Follows `path` (non-empty) through the links of its last part. A path that is no link, or that
// names nothing, answers kFound with *real left null, so saving to it goes on as it always has.
LinkTarget FollowLinks(const char* path, Owned<char>* real);

// FollowLinks as a save meets it: kDone with *real set as FollowLinks sets it, else what the save
// answers (a name not allocated, or no file that can be made for a link that leads nowhere).
ReplaceResult SaveTargetOf(const char* path, Owned<char>* real);

// The steps FollowLinks takes, one look at a name each; declared here for the tests of the forms a
// link's data can take.
enum class LinkStep {
  kNotALink,    // something that is no symbolic link (a file, a directory, a device)
  kLink,        // a symbolic link, whose target text has been read
  kMissing,     // nothing at all under that name
  kUnreadable,  // something that cannot be examined, or a link whose target cannot be read
  kNoMemory,
};

// A link's target as the link holds it, and whether it stands alone (else it is read from the
// directory that holds the link).
struct LinkText {
  Owned<char> text;
  bool absolute = false;
};

#ifdef _WIN32
// Reads the `size` bytes of reparse data the system gives for the link at `path`: the target of a
// symbolic link, in the process's code page (kUnreadable when the data is cut short, or names a
// character that code page cannot spell); kNotALink for any other kind of reparse point.
LinkStep ReadSymlinkReparseData(const unsigned char* data, size_t size, const char* path,
                                LinkText* link);
#endif

}  // namespace novra

#endif  // NOVRA_BASE_LINK_TARGET_H_
