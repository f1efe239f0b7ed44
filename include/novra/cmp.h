/* novra slot exports: up to ten engine transforms kept in numbered slots, profiles passed as
 * descriptors, 16-bit status codes. Valid C99 and C++.
 *
 * Every function answers a status: 0 success, 11 a bad argument (slot outside 0 to 9, a slot empty
 * when a transform is needed or occupied when one is to be opened, a null output, a bad count or
 * descriptor kind), otherwise the code of the engine call that failed (1 memory, 3 no such file,
 * 4 cannot open, 5 malformed data, 11, 12 nothing usable), which is also left in PX2GetLastError().
 * A status is always the call's own, even while other threads fail or reset the last error.
 *
 * Threads. The slot exports may be called from any thread at once. A slot is one shared object:
 * opening it is claimed atomically (of several openings of one slot, one wins and the others get
 * 11), and several threads may convert through one slot at the same time. Ending a slot while
 * another thread converts through it is safe: that conversion finishes with the transform it
 * started with, and calls that start after the end get 11. The validity check shares nothing.
 * Buffers of the exec calls follow the engine's rule: the same buffer, or none of their bytes in
 * common; a partial overlap is refused with 11. */
#ifndef NOVRA_CMP_H_
#define NOVRA_CMP_H_

#include <stdint.h>

#include "novra/px2.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t CMPSlotStatus;

/* Slot statuses: success, a refused argument, or else the engine's PX2_ERR_... code. */
#define CMP_SUCCESS 0u
#define CMP_BAD_ARGUMENT 11u

/* Intents of the slot openers are the engine's PX2_INTENT_... values. */

/* Colour-space codes of CMPGetInputColorSpace and CMPGetOutputColorSpace (0 for any other). */
#define CMP_SPACE_XYZ 4
#define CMP_SPACE_LAB 5
#define CMP_SPACE_RGB 16
#define CMP_SPACE_CMYK 32
#define CMP_SPACE_CMY 48
#define CMP_SPACE_3CLR 243
#define CMP_SPACE_4CLR 244

/* Standard ids of CMP_PROFILE_STANDARD descriptors: the colour-space codes of XYZ and Lab, and
 * CMP_STD_RGB_FIRST to CMP_STD_RGB_LAST for the RGB spaces (24 is sRGB). */
#define CMP_STD_XYZ 4
#define CMP_STD_LAB 5
#define CMP_STD_RGB_FIRST 17
#define CMP_STD_SRGB 24
#define CMP_STD_RGB_LAST 29

/* A profile named by kind: a file path, a memory image with its length, or a standard profile. */
typedef struct {
  uint8_t kind;
  int32_t value;
  const void* pointer;
} CMPProfileDescriptor;

#define CMP_PROFILE_FILE 1u     /* pointer: zero-terminated path */
#define CMP_PROFILE_MEMORY 2u   /* pointer: the image; value: its length in bytes */
#define CMP_PROFILE_STANDARD 3u /* value: standard id (4 XYZ, 5 Lab, 17 to 29 RGB spaces) */

#define CMP_SLOT_COUNT 10

typedef struct {
  uint8_t major, minor, third, reserved, fourth;
  uint16_t year;
  uint8_t month, day;
} CMPVersion;

/* Header fields a profile is expected to carry; 0 in a field accepts any value. */
typedef struct {
  uint32_t version, deviceClass, colorSpace, pcs;
} CMPExpectedHeader;

typedef struct {
  uint16_t validity;
  uint32_t version, deviceClass, colorSpace, pcs;
} CMPValidityResult;

/* Validity codes of CMPValidityResult. */
#define CMP_VALID 0x0000u
#define CMP_HEADER_MISMATCH 0x8000u
#define CMP_BAD_CLASS 0x8011u
#define CMP_BAD_COLOR_SPACE 0x8012u
#define CMP_BAD_PCS 0x8013u
#define CMP_MODEL_UNREADABLE 0x8014u
#define CMP_MODEL_MISSING 0x8021u
#define CMP_OPEN_FAILED 0xFF00u /* plus the engine error 3, 4 or 5 */
#define CMP_UNCHECKED 0xFFFFu

/* What CMPHardwareColorMatching_init left behind: kind 1 a copy of the file name written (size
 * counts its terminating zero), kind 2 the hardware table itself (size in bytes). */
typedef struct {
  uint8_t kind;
  uint32_t size;
  void* data;
} CMPHardwareResult;

/* Mode flags of CMPHardwareColorMatching_init, read nibble by nibble: low nibble 1 widens the
 * transform to 3 inputs and 4 outputs first; third nibble 1 or 2 writes a hardware table instead
 * of a device link; top nibble 1 puts the table into a new buffer instead of the file at the path,
 * its header words big-endian with third nibble 1 and in host order with third nibble 2. */
#define CMP_HW_WIDEN 0x0001u
#define CMP_HW_TABLE 0x0100u
#define CMP_HW_TABLE_HOST_ORDER 0x0200u
#define CMP_HW_TO_BUFFER 0x1000u

NOVRA_API CMPSlotStatus CMPGetColorMatching_unitno(int32_t* count);
NOVRA_API CMPSlotStatus CMPGetVersion(CMPVersion* version);

NOVRA_API CMPSlotStatus CMPColorMatching_init(int32_t slot, int32_t intent,
                                              const CMPProfileDescriptor* source,
                                              const CMPProfileDescriptor* destination);
NOVRA_API CMPSlotStatus CMPColorMatching_init16(int32_t slot, int32_t intent,
                                                const CMPProfileDescriptor* source,
                                                const CMPProfileDescriptor* destination);
/* CMPColorMatching_init and CMPColorMatching_init16 with a print job's options: the engine's
 * PX2PrintOptions record (novra/px2.h, which this header includes), whose junction 0 is the one
 * between source and destination (bpcJunctions may set bit 0 only). A null `print`, or one that
 * asks for nothing, opens the slot exactly as the plain openers do. A record whose own fields the
 * engine refuses (its size, an unknown value, a bit beyond junction 0) gets 11 before any profile
 * is opened, and the last error is left alone, as for a bad slot; options the profiles' colour
 * spaces do not allow (black preservation outside CMYK to CMYK, an ink limit on an output that is
 * not CMYK) get the engine's 11, left in the last error too. */
NOVRA_API CMPSlotStatus CMPColorMatching_Printinit(int32_t slot, int32_t intent,
                                                   const CMPProfileDescriptor* source,
                                                   const CMPProfileDescriptor* destination,
                                                   const PX2PrintOptions* print);
NOVRA_API CMPSlotStatus CMPColorMatching_Printinit16(int32_t slot, int32_t intent,
                                                     const CMPProfileDescriptor* source,
                                                     const CMPProfileDescriptor* destination,
                                                     const PX2PrintOptions* print);
/* intents: one per junction (count - 1 entries; one entry when count is 1). */
NOVRA_API CMPSlotStatus CMPColorMatching_Proofinit(int32_t slot, int32_t count,
                                                   const int32_t* intents,
                                                   const CMPProfileDescriptor* const* profiles);
NOVRA_API CMPSlotStatus CMPColorMatching_Proofinit16(int32_t slot, int32_t count,
                                                     const int32_t* intents,
                                                     const CMPProfileDescriptor* const* profiles);
NOVRA_API CMPSlotStatus CMPColorMatching_Linkinit(int32_t slot, const CMPProfileDescriptor* link);
NOVRA_API CMPSlotStatus CMPColorMatching_Linkinit16(int32_t slot, const CMPProfileDescriptor* link);
NOVRA_API CMPSlotStatus CMPLoadDeviceLinkProfile(int32_t slot, const char* path);
NOVRA_API CMPSlotStatus CMPLoadDeviceLinkProfile16(int32_t slot, const char* path);
NOVRA_API CMPSlotStatus CMPLoadInnerLut(int32_t slot, const char* path);

/* Convert count pixels through the slot's transform. The 8-bit call takes at least 1 pixel (else
 * 11); the 16-bit call converts nothing for 0 and answers 0, and refuses a negative count (11). */
NOVRA_API CMPSlotStatus CMPColorMatching_exec(int32_t slot, const uint8_t* source,
                                              uint8_t* destination, int32_t count);
NOVRA_API CMPSlotStatus CMPColorMatching_exec16(int32_t slot, const uint16_t* source,
                                                uint16_t* destination, int32_t count);
/* Two names of one function. */
NOVRA_API CMPSlotStatus CMPColorMatching_end(int32_t slot);
NOVRA_API CMPSlotStatus CMPColorMatching_end16(int32_t slot);

NOVRA_API CMPSlotStatus CMPGetInputChannels(int32_t slot, uint8_t* channels);
NOVRA_API CMPSlotStatus CMPGetOutputChannels(int32_t slot, uint8_t* channels);
/* Colour-space codes: 4 XYZ, 5 Lab, 16 RGB, 32 CMYK, 48 CMY, 243 3CLR, 244 4CLR, 0 any other. */
NOVRA_API CMPSlotStatus CMPGetInputColorSpace(int32_t slot, int32_t* code);
NOVRA_API CMPSlotStatus CMPGetOutputColorSpace(int32_t slot, int32_t* code);
/* 1 for 8-bit samples, 2 for 16-bit samples. */
NOVRA_API CMPSlotStatus CMPGetImageMode(int32_t slot, int32_t* mode);

NOVRA_API CMPSlotStatus CMPSaveInnerLut(int32_t slot, const char* path);
NOVRA_API CMPSlotStatus CMPSaveDeviceLinkProfile(int32_t slot, const char* path);

/* expected may be null. The verdict is result->validity; the status is 0 whenever one was
 * reached. */
NOVRA_API CMPSlotStatus CMPCheckProfileValid(const CMPExpectedHeader* expected,
                                             const CMPProfileDescriptor* profile,
                                             CMPValidityResult* result);

NOVRA_API CMPSlotStatus CMPHardwareColorMatching_init(CMPHardwareResult* result, int32_t count,
                                                      const int32_t* intents,
                                                      const CMPProfileDescriptor* const* profiles,
                                                      uint16_t flags, const char* path);
NOVRA_API CMPSlotStatus CMPHardwareColorMatching_end(CMPHardwareResult* result);

#ifdef __cplusplus
}
#endif

#endif /* NOVRA_CMP_H_ */
