#include "base/local_time.h"

#include <time.h>

namespace novra {

bool LocalTime(std::time_t moment, std::tm* out) {
#if defined(_WIN32)
  // The Windows runtime's form takes its arguments the other way round and answers an errno value.
  return localtime_s(out, &moment) == 0;
#else
  return localtime_r(&moment, out) != nullptr;
#endif
}

}  // namespace novra
