/* How the exports are marked: visible from the shared library on ELF platforms; exported from the
 * DLL while it is built and imported by its callers on Windows. A program that links the library
 * statically on Windows defines NOVRA_STATIC. */
#ifndef NOVRA_EXPORT_H_
#define NOVRA_EXPORT_H_

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(NOVRA_STATIC)
#define NOVRA_API
#elif defined(NOVRA_BUILDING)
#define NOVRA_API __declspec(dllexport)
#else
#define NOVRA_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define NOVRA_API __attribute__((visibility("default")))
#else
#define NOVRA_API
#endif

#endif /* NOVRA_EXPORT_H_ */
