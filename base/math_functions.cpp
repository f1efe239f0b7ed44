#include "base/math_functions.h"

#if defined(_WIN32)
#include <cmath>
#include <cstdint>

namespace novra {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// For the life of a call: all x87 exceptions masked, 64-bit precision, rounding to nearest
// (control word 0x037F); the host's word comes back afterwards.
class FullX87Precision {
 public:
  FullX87Precision() {
    __asm__ volatile("fnstcw %0" : "=m"(host_));
    const uint16_t full = 0x037F;
    if (host_ != full) __asm__ volatile("fldcw %0" : : "m"(full));
  }
  ~FullX87Precision() {
    // Reloading the host's word clears nothing else: the status word is untouched.
    __asm__ volatile("fldcw %0" : : "m"(host_));
  }
  FullX87Precision(const FullX87Precision&) = delete;
  FullX87Precision& operator=(const FullX87Precision&) = delete;

 private:
  uint16_t host_;
};
#else
struct FullX87Precision {};
#endif

}  // namespace

double Pow(double x, double y) {
  const FullX87Precision scope;
  return std::pow(x, y);
}

double Exp(double x) {
  const FullX87Precision scope;
  return std::exp(x);
}

double Log(double x) {
  const FullX87Precision scope;
  return std::log(x);
}

}  // namespace novra
#endif  // _WIN32
