// The library's powers, exponentials and logarithms (base/math_functions.h) give, bit for bit, the
// results of x86-64's C library on the inputs the library hands them: gamma curves at every 16-bit
// sample (white-relative and XYZ-scaled), parametric curves' bases and exponents, the sRGB curve,
// and the cube roots of Lab conversions. Built for processors other than x86 alone, where another
// build of the C library answers: there it checks that transforms can be the x86-64 bytes at all.
//
// The pinned hashes are those of Debian's glibc 2.36 on x86-64 processors with FMA, whose
// multi-versioned functions the C library then picks. On x86-64 processors without FMA it picks
// other versions, which differ from these by one unit in the last place in about one power in a
// thousand; none of those reached a 16-bit gamma-curve entry or a pinned transform byte when
// checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/math_functions.h"

namespace novra {
namespace {

// FNV-1a over the bits of each result, in order.
class ResultHash {
 public:
  void Add(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) {
      hash_ ^= (bits >> (8 * i)) & 0xFF;
      hash_ *= 1099511628211ull;
    }
  }
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
    return text;
  }

 private:
  uint64_t hash_ = 1469598103934665603ull;
};

// A splitmix sequence: the same inputs on every machine.
class Inputs {
 public:
  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }  // [0, 1)

 private:
  uint64_t state_ = 0x1234567;
};

struct Domain {
  const char* name;
  void (*run)(ResultHash& hash);
  const char* x86_64;
};

// A curv gamma is a u8Fixed8: every 16-bit sample over gammas k/256 up to 4.
void GammaCurves(ResultHash& hash) {
  for (int k = 1; k <= 1024; k += 4) {
    for (uint32_t v = 0; v < 65536; ++v) hash.Add(Pow(static_cast<double>(v) / 65535.0, k / 256.0));
  }
}

// XYZ curves raise u1.15 values, up to nearly 2.
void XyzGammaCurves(ResultHash& hash) {
  for (int k = 1; k <= 1024; k += 12) {
    for (uint32_t v = 0; v < 65536; ++v) hash.Add(Pow(static_cast<double>(v) / 32768.0, k / 256.0));
  }
}

// Parametric curves: a base a*x + b in (0, 2], an s15Fixed16 exponent in (0, 16]; and any double.
void ParametricCurves(ResultHash& hash) {
  Inputs in;
  for (int i = 0; i < 4000000; ++i) {
    const double base = 2.0 * in.Unit() + 1e-300;
    const double g = static_cast<double>(in.Next() % (16u << 16) + 1) / 65536.0;
    hash.Add(Pow(base, g));
  }
  for (int i = 0; i < 2000000; ++i) {
    const double base = 4.0 * in.Unit();
    hash.Add(Pow(base, 8.0 * in.Unit()));
  }
}

void SrgbCurve(ResultHash& hash) {
  Inputs in;
  for (uint32_t v = 0; v < 65536; ++v) {
    hash.Add(Pow((static_cast<double>(v) / 65535.0 + 0.055) / 1.055, 2.4));
  }
  for (int i = 0; i < 1000000; ++i) hash.Add(Pow((in.Unit() + 0.055) / 1.055, 2.4));
}

// Lab's f(t) = exp(log(t) / 3) above the knee, for t up to 2, and at every u1.15 value.
void LabCubeRoots(ResultHash& hash) {
  Inputs in;
  for (int i = 0; i < 2000000; ++i) {
    const double l = Log(0.008856 + 2.0 * in.Unit());
    hash.Add(l);
    hash.Add(Exp(l / 3.0));
  }
  for (uint32_t v = 1; v < 65536; ++v) hash.Add(Exp(Log(static_cast<double>(v) / 32768.0) / 3.0));
}

constexpr Domain kDomains[] = {
    {"gamma curves", GammaCurves, "2d8c0d4db9e27afc"},
    {"XYZ gamma curves", XyzGammaCurves, "68fbcebe6645621d"},
    {"parametric curves", ParametricCurves, "1a0cebd2e22de87f"},
    {"sRGB curve", SrgbCurve, "a0640f56425cc29b"},
    {"Lab cube roots", LabCubeRoots, "7660d0addbf332e4"},
};

TEST(MathResultsTest, PowersExponentialsAndLogarithmsGiveTheX86_64Bits) {
  for (const Domain& d : kDomains) {
    ResultHash hash;
    d.run(hash);
    EXPECT_EQ(hash.Hex(), d.x86_64) << d.name;
  }
}

}  // namespace
}  // namespace novra
