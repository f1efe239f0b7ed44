// The one power function of the colour code that is not a square or cube root: parametric tone
// curves raise to arbitrary exponents. Every such call goes through here, so that a
// platform whose C runtime rounds `pow` differently can be given a replacement in one place.
#ifndef NOVRA_BASE_POWER_H_
#define NOVRA_BASE_POWER_H_

#include <cmath>

namespace novra {

inline double Power(double base, double exponent) { return std::pow(base, exponent); }

}  // namespace novra

#endif  // NOVRA_BASE_POWER_H_
