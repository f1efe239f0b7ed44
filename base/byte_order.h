// Big-endian loads and stores of 16- and 32-bit fields, and byte swaps of native values.
#ifndef NOVRA_BASE_BYTE_ORDER_H_
#define NOVRA_BASE_BYTE_ORDER_H_

#include <cstddef>
#include <cstdint>

namespace novra {

// Reading single bytes makes this work at any alignment and on hosts of either byte order: 12 34
// gives 0x1234.
inline uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p) {
  // Widened before shifting: a byte of 0x80 or more, promoted to int, would reach the sign bit at
  // << 24.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void StoreBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
// The shift happens in int, so the cast must drop the high bits: 0x1234 gives 0x123412, then
// 0x3412.
inline uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }
inline uint32_t Swap32(uint32_t v) {
  // The masks keep one middle byte each: 0x11223344 gives 0x11 | 0x2200 | 0x330000 | 0x44000000.
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace novra

#endif  // NOVRA_BASE_BYTE_ORDER_H_
