// The calendar date and time of a moment in the local zone, into the caller's own record: the
// C library's localtime fills one record shared by every thread, so each system's reentrant form
// is used instead.
#ifndef NOVRA_BASE_LOCAL_TIME_H_
#define NOVRA_BASE_LOCAL_TIME_H_

#include <ctime>

namespace novra {

// False, with *out untouched or zeroed, when the moment cannot be broken down.
bool LocalTime(std::time_t moment, std::tm* out);

}  // namespace novra

#endif  // NOVRA_BASE_LOCAL_TIME_H_
