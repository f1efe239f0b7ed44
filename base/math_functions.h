// The powers, exponentials and logarithms of the library's curves and Lab conversions, with the
// same results whatever the calling thread's floating-point state. glibc computes them in SSE2
// registers alone. The Windows runtime's versions (MinGW-w64's, linked into the DLL) compute on the
// x87 stack, whose precision the host chooses per thread: at 24 bits they change the bytes of
// transforms. There they run with the x87 unit set to full precision and rounding to nearest,
// the state their results were checked in against glibc's, and the host's setting is put back.
#ifndef NOVRA_BASE_MATH_FUNCTIONS_H_
#define NOVRA_BASE_MATH_FUNCTIONS_H_

#if !defined(_WIN32)
#include <cmath>
#endif

namespace novra {

#if defined(_WIN32)
double Pow(double x, double y);
double Exp(double x);
double Log(double x);
#else
inline double Pow(double x, double y) { return std::pow(x, y); }
inline double Exp(double x) { return std::exp(x); }
inline double Log(double x) { return std::log(x); }
#endif

}  // namespace novra

#endif  // NOVRA_BASE_MATH_FUNCTIONS_H_
