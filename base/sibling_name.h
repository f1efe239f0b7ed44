// Names beside a target file: the backup name and the names of files written before they take the
// target's place. Both systems form them alike, and both accept them: the marks used ('.', '~')
// are valid in Windows names, and a name never ends in a dot or a space.
#ifndef NOVRA_BASE_SIBLING_NAME_H_
#define NOVRA_BASE_SIBLING_NAME_H_

#include <cstddef>

#include "base/alloc.h"

namespace novra {

// Room for path + ".~" + process id + "." + counter + NUL, for a path of `length` characters.
inline size_t SiblingNameCapacity(size_t length) { return length + 32; }

// Writes path + ".~" + process + "." + a per-process counter into `name`, which has room for
// SiblingNameCapacity(strlen(path)) characters. Each call gives a new name: several threads of one
// process get different counters, several processes different ids.
void FormatSiblingName(char* name, size_t capacity, const char* path, unsigned long process);

// Whether `entry` (a name in a directory) is a sibling name of the file named `leaf` in the same
// directory, as FormatSiblingName forms them; its process id goes to *process.
bool ParseSiblingName(const char* entry, const char* leaf, unsigned long* process);

// path + suffix in a new block, or null when memory runs out.
Owned<char> JoinName(const char* path, const char* suffix);

}  // namespace novra

#endif  // NOVRA_BASE_SIBLING_NAME_H_
