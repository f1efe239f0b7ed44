#include "profile/tone_curve.h"

#include <cstring>

namespace novra {

uint32_t ParametricParamCount(uint32_t function) {
  static constexpr uint32_t kCounts[5] = {1, 3, 4, 5, 7};
  return function < 5 ? kCounts[function] : 0;
}

uint16_t ToneCurveEntry(const ToneCurve& c, uint32_t k) {
  const uint8_t* at = c.entries + 2 * size_t{k};
  if (c.big_endian) return LoadBE16(at);
  uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}

bool DecodeCurve(const TagBytes& bytes, uint64_t at, ToneCurve* out, uint64_t* next) {
  // Both types start with the type, a reserved word and a 32-bit or 16-bit field at 8.
  if (at + 12 > bytes.size) return false;
  uint32_t type = 0;
  (void)Read32(bytes, at, &type);
  ToneCurve c;
  uint64_t end;
  if (type == kTypeCurve) {
    uint32_t count = 0;
    (void)Read32(bytes, at + 8, &count);
    // A count larger than the entries the tag holds would let a model read past the tag.
    end = at + 12 + 2 * uint64_t{count};
    if (end > bytes.size) return false;
    c.type = kTypeCurve;
    c.count = count;
    c.entries = count == 0 ? nullptr : bytes.data + at + 12;
    c.big_endian = bytes.file_order;
  } else if (type == kTypeParametric) {
    uint16_t function = 0;
    (void)Read16(bytes, at + 8, &function);
    const uint32_t n = ParametricParamCount(function);
    end = at + 12 + 4 * uint64_t{n};
    if (n == 0 || end > bytes.size) return false;
    c.type = kTypeParametric;
    c.para.function = function;
    c.para.param_count = n;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t p = 0;
      (void)Read32(bytes, at + 12 + 4 * i, &p);
      c.para.params[i] = static_cast<int32_t>(p);
    }
  } else {
    return false;
  }
  *out = c;
  if (next != nullptr) *next = (end + 3) & ~uint64_t{3};
  return true;
}

}  // namespace novra
