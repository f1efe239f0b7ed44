// Whether a path names something that exists: tells "no such file" from "cannot open".
#ifndef NOVRA_BASE_PATH_EXISTS_H_
#define NOVRA_BASE_PATH_EXISTS_H_

namespace novra {
bool PathExists(const char* path);
}  // namespace novra

#endif  // NOVRA_BASE_PATH_EXISTS_H_
