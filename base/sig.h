// Four-character signatures held as 32-bit numbers, first character in the most significant byte.
#ifndef NOVRA_BASE_SIG_H_
#define NOVRA_BASE_SIG_H_

#include <cstdint>

namespace novra {

constexpr uint32_t Sig(const char (&s)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// Colour spaces and classes that the whole library speaks of.
constexpr uint32_t kSpaceXYZ = Sig("XYZ ");
constexpr uint32_t kSpaceLab = Sig("Lab ");
constexpr uint32_t kSpaceRGB = Sig("RGB ");
constexpr uint32_t kSpaceCMYK = Sig("CMYK");
constexpr uint32_t kSpaceCMY = Sig("CMY ");
constexpr uint32_t kSpace3CLR = Sig("3CLR");
constexpr uint32_t kSpace4CLR = Sig("4CLR");
constexpr uint32_t kClassLink = Sig("link");
constexpr uint32_t kClassMonitor = Sig("mntr");
constexpr uint32_t kClassPrinter = Sig("prtr");
constexpr uint32_t kClassScanner = Sig("scnr");

}  // namespace novra

#endif  // NOVRA_BASE_SIG_H_
