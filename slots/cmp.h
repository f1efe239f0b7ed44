/* novra slot exports: up to ten engine transforms kept in numbered slots, profiles passed as
 * descriptors, 16-bit status codes. Valid C99 and C++. The slot functions themselves are declared
 * here as they are built; the records they exchange are fixed already. */
#ifndef NOVRA_CMP_H_
#define NOVRA_CMP_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A profile named by kind: a file path, a memory image with its length, or a standard profile. */
typedef struct {
  uint8_t kind;
  int32_t value;
  const void* pointer;
} CMPProfileDescriptor;

typedef struct {
  uint8_t major, minor, third, reserved, fourth;
  uint16_t year;
  uint8_t month, day;
} CMPVersion;

typedef struct {
  uint32_t version, deviceClass, colorSpace, pcs;
} CMPExpectedHeader;

typedef struct {
  uint16_t validity;
  uint32_t version, deviceClass, colorSpace, pcs;
} CMPValidityResult;

typedef struct {
  uint8_t kind;
  uint32_t size;
  void* data;
} CMPHardwareResult;

#ifdef __cplusplus
}
#endif

#endif /* NOVRA_CMP_H_ */
