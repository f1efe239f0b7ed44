// Which colour models the engine can build from a profile's loaded tags.
#ifndef NOVRA_ENGINE_SUPPORT_INFO_H_
#define NOVRA_ENGINE_SUPPORT_INFO_H_

#include <cstdint>

namespace novra {

enum SupportStatus : uint32_t {
  kSupported = 0x90000,       // present with a type the engine reads
  kAbsent = 0x90001,          // not among the loaded tags
  kUnsupportedType = 0x90002  // present with a type the engine does not read
};

}  // namespace novra

#endif  // NOVRA_ENGINE_SUPPORT_INFO_H_
