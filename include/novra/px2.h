/* novra engine exports: profiles and transforms behind opaque handles, failures reported through a
 * process-wide last-error value. Valid C99 and C++.
 *
 * Threads. Every export may be called from any thread, at the same time as any other.
 * - A transform may be shared by any number of threads: they may translate through it, query it
 *   and save it at once, without locking. A call that uses a transform holds it until it returns,
 *   so deleting it (PX2DeleteTransform) or widening it (PX2ExpandTransform) on another thread never
 *   frees what a running call reads: a call already under way finishes with the transform as it
 *   found it, and a call that starts after the deletion is refused with 11. A widening affects the
 *   calls that start after it; a caller that sized its buffers from the channel counts must not
 *   widen while other threads translate with those buffers.
 * - A profile may be shared too: several threads may build transforms from one open profile at
 *   once (the builds take turns with it), and a profile closed while builds use it is released
 *   once they return. A closed profile's handle is refused with 11 and closes nothing.
 * - A handle that is not live (deleted, closed, or never handed out) is refused with 11.
 * - The last error is one value for the whole process: after a failure, PX2GetLastError gives the
 *   code of whichever call on any thread failed last, and PX2ResetErrorCode clears it for all.
 *   Threads that need their own reason use the slot exports, whose statuses belong to their call.
 *
 * Buffers. The source and destination of a translation are either the same buffer (in place,
 * which also works when the pixels grow) or share no byte at all; buffers that partly overlap are
 * refused with 11 and nothing is written. */
#ifndef NOVRA_PX2_H_
#define NOVRA_PX2_H_

#include <stdint.h>

#include "novra/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ProfileHandle;
typedef void* PX2Handle;

typedef struct {
  uint32_t version, reserved, date;
} PX2Version;

typedef struct {
  uint32_t lutToPcs, lutFromPcs, matrixTrc;
} PX2SupportInfo;

/* Rendering intents, one per profile of PX2CreateTransform. */
#define PX2_INTENT_PERCEPTUAL 0
#define PX2_INTENT_RELATIVE_COLORIMETRIC 1
#define PX2_INTENT_SATURATION 2
#define PX2_INTENT_ABSOLUTE_COLORIMETRIC 3

/* Transform types of PX2CreateTransform: samples and the kind of transform. */
#define PX2_TYPE_8BIT 0  /* a matrix-shaper when the profiles allow one, else a lattice */
#define PX2_TYPE_16BIT 1 /* the same for 16-bit samples */
#define PX2_TYPE_LATTICE_8BIT 2
#define PX2_TYPE_LATTICE_16BIT 3
#define PX2_TYPE_MATRIX_SHAPER_8BIT 4 /* fails when the profiles allow no matrix-shaper */
#define PX2_TYPE_MATRIX_SHAPER_16BIT 5

/* Connection options, one per junction between neighbouring profiles. */
#define PX2_CONNECT_AUTOMATIC 0x60001u /* the default of every junction */
#define PX2_CONNECT_NONE 0x60002u
#define PX2_CONNECT_MEDIA_WHITE 0x60003u
#define PX2_CONNECT_PERCEPTUAL_CONE 0x60004u /* chosen only automatically */
#define PX2_CONNECT_BRADFORD 0x60005u
#define PX2_CONNECT_VON_KRIES 0x60006u

/* Print options of PX2CreatePrintTransform: what a print job asks beyond the plain intents.
 * A record whose fields after `size` are all 0 asks for nothing, and the transform is the one
 * PX2CreateTransform builds from the same arguments, byte for byte.
 *
 * size          sizeof(PX2PrintOptions), so that later versions can add fields behind these.
 *               Smaller is refused with 11. Larger (a later version's record, at most 256 bytes)
 *               is taken when every byte beyond this record is 0, and refused with 11 otherwise:
 *               a field this version does not know would otherwise be ignored unseen.
 * bpcJunctions  black-point compensation, one bit per junction: bit j maps the black of profile
 *               j onto the black of profile j + 1 (the darkest colour each prints at its
 *               intent), scaling linearly in XYZ with white kept. Junctions from 32 on have no
 *               bit; a bit for a junction the sequence lacks (j > count - 2) is refused with 11.
 *               A junction at absolute colorimetric, or whose two blacks are equal (matrix/TRC
 *               pairs), is left as it is. Where a junction meets a version-4 perceptual or
 *               saturation table, the compensation replaces the reference-black scaling.
 * preserveBlack one of PX2_PRESERVE_... (another value is refused with 11), for a sequence from
 *               CMYK to CMYK only (any other is refused with 11); the intents keep choosing the
 *               tables that every other colour goes through.
 * inkLimit      the most ink any output colour carries, C + M + Y + K in percent of one channel
 *               at full strength: 0 for no limit, else 100 to 400 (400 takes nothing away);
 *               only for a sequence that ends in CMYK (refused with 11 otherwise). Colours within
 *               the limit are unchanged; above it, ink is taken away while keeping the colour
 *               as close as the limit allows.
 *
 * A sequence begins in its first profile's data colour space and ends in the last profile's (in
 * the output space, the PCS field, of a device link, or of a lone profile used towards the
 * PCS). */
typedef struct {
  uint32_t size;
  uint32_t bpcJunctions;
  uint32_t preserveBlack;
  uint32_t inkLimit;
} PX2PrintOptions;

/* Values of PX2PrintOptions.preserveBlack. */
#define PX2_PRESERVE_NONE 0u
/* A colour of black ink alone (C = M = Y = 0) stays black ink alone, its K remapped so that it
 * prints at the same lightness through the two profiles; every other colour takes the plain
 * transform. */
#define PX2_PRESERVE_K_ONLY 1u
/* The source's K, remapped as for K only, is kept wherever C, M and Y under it can match the
 * colour, and moves towards the plain transform's K where they cannot. */
#define PX2_PRESERVE_K_PLANE 2u

/* Standard profiles of PX2CreateStandardProfile: ids PX2_STD_FIRST to PX2_STD_LAST, RGB display
 * spaces apart from the two connection spaces named here. */
#define PX2_STD_FIRST 0x40001u
#define PX2_STD_SRGB 0x40008u
#define PX2_STD_LAB 0x4000Cu
#define PX2_STD_XYZ 0x4000Du
#define PX2_STD_LAST 0x40019u

/* Values of PX2GetLastError. */
#define PX2_ERR_NONE 0u
#define PX2_ERR_MEMORY 1u
#define PX2_ERR_NO_SUCH_FILE 3u
#define PX2_ERR_FILE_ACCESS 4u /* exists, but cannot be opened, created or renamed */
#define PX2_ERR_MALFORMED 5u   /* too short or not what was expected, or a short write */
#define PX2_ERR_BAD_ARGUMENT 11u
#define PX2_ERR_NOTHING_USABLE 12u /* a profile offers nothing the operation can use */

/* Statuses of PX2SupportInfo's fields. */
#define PX2_SUPPORTED 0x90000u
#define PX2_ABSENT 0x90001u
#define PX2_UNSUPPORTED_TYPE 0x90002u

/* Storage modes. */
#define PX2_MODE_FILE 0x30001u
#define PX2_MODE_MEMORY 0x30002u

/* LUT types of PX2SaveTransformToIcc: the four-character codes 'mft2' (16-bit) and 'mft1'. */
#define PX2_LUT_MFT2 0x6D667432u
#define PX2_LUT_MFT1 0x6D667431u

/* Byte orders of a hardware table's header words in a buffer (files are always big-endian). */
#define PX2_HW_ORDER_BIG_ENDIAN 0x80070002u
#define PX2_HW_ORDER_HOST 0x80070001u

NOVRA_API uint32_t PX2GetLastError(void);
NOVRA_API void PX2ResetErrorCode(void);
/* Fills the version record and returns it; null (and 11) for a null record. */
NOVRA_API PX2Version* PX2GetVersion(PX2Version* version);
NOVRA_API uint32_t PX2GetTransformSize(PX2Handle transform);
NOVRA_API uint32_t PX2GetInputColorSpace(PX2Handle transform);
NOVRA_API uint32_t PX2GetOutputColorSpace(PX2Handle transform);
NOVRA_API uint8_t PX2GetInputChannels(PX2Handle transform);
NOVRA_API uint8_t PX2GetOutputChannels(PX2Handle transform);
NOVRA_API int32_t PX2DeleteTransform(PX2Handle transform);
NOVRA_API int32_t PX2SaveTransform(PX2Handle transform, uint32_t mode, void* destination,
                                   uint32_t capacity);
/* In memory mode `source` is a stored image whose length is its own size field (bytes 4 to 7); no
 * length is passed. A size field that does not fit the image's header (its kind, channel counts and
 * regions) or exceeds 4 MiB is refused with 5 before anything past the 40-byte header is read, but
 * an image cut short whose header is consistent cannot be detected: the caller must make every
 * byte the size field announces readable. */
NOVRA_API PX2Handle PX2LoadTransform(uint32_t mode, const void* source);
NOVRA_API int32_t PX2TranslateColors8(PX2Handle transform, const uint8_t* src, int32_t count,
                                      uint8_t* dst);
NOVRA_API int32_t PX2TranslateColors16(PX2Handle transform, const uint16_t* src, int32_t count,
                                       uint16_t* dst);

/* A transform chains 1 to 64 profiles; a sequence the kernels could not translate (a header that
 * contradicts its tags, a LUT with more outputs than a pixel holds) is refused. Profiles may be
 * shared by threads: builds from one profile take turns, and a profile closed while a build uses
 * it lives until that build returns. A closed or made-up profile handle is refused with
 * PX2_ERR_BAD_ARGUMENT and closes nothing. In file mode a profile is read whole at open, only from
 * a regular file (PX2_ERR_FILE_ACCESS otherwise) of at most 64 MiB (PX2_ERR_MALFORMED beyond). */
NOVRA_API PX2Handle PX2CreateTransform(const ProfileHandle* profiles, uint32_t count,
                                       const int32_t* intents, int32_t intentCount,
                                       const uint32_t* options, int32_t optionCount, int32_t type);
/* PX2CreateTransform with a print job's options (PX2PrintOptions above). A null `print`, or one
 * that asks for nothing, gives exactly what PX2CreateTransform gives for the same arguments: the
 * same transform, or the same refusal and code. Arguments are checked in PX2CreateTransform's
 * order, with the record's own fields (size, values, junction bits) right after the arrays and
 * before anything is allocated, and its demands on the colour spaces after the profiles' tag
 * tables are checked; each refusal is 11. Options that change the tables need a lattice: types
 * 0 and 1 build one where they would have built a matrix-shaper, and types 4 and 5 fail with 12
 * when a matrix-shaper cannot hold them (a compensation that moves the black does not fit in a
 * matrix). The transform is an ordinary one: saved, loaded, linked and written as a hardware
 * table like any other, it keeps the tables these options made. */
NOVRA_API PX2Handle PX2CreatePrintTransform(const ProfileHandle* profiles, uint32_t count,
                                            const int32_t* intents, int32_t intentCount,
                                            const uint32_t* options, int32_t optionCount,
                                            int32_t type, const PX2PrintOptions* print);
NOVRA_API ProfileHandle PX2OpenICCProfile(uint32_t mode, const void* source, uint32_t length);
NOVRA_API int32_t PX2CloseProfile(ProfileHandle profile);
NOVRA_API ProfileHandle PX2CreateStandardProfile(uint32_t id);
NOVRA_API int32_t PX2GetProfileSupportInfo(ProfileHandle profile, PX2SupportInfo* info);

/* Writes the transform as an ICC device-link profile (lutType PX2_LUT_MFT2 or, for 8-bit
 * transforms, PX2_LUT_MFT1); an existing file at path is kept as path + ".bak". Like every save,
 * it refuses a directory, or a file the caller may not write, with 4 and leaves it alone. */
NOVRA_API int32_t PX2SaveTransformToIcc(PX2Handle transform, uint32_t lutType, const char* path);
/* Widens the transform to more input or output channels (at most 4 each); added outputs are always
 * 0. A matrix-shaper becomes a lattice of its width. The handle stays the same; the widened record
 * serves the calls that start after this one returns. */
NOVRA_API int32_t PX2ExpandTransform(PX2Handle transform, int32_t inputs, int32_t outputs);
/* Size in bytes of the hardware table of an 8-bit lattice transform, for its own channel counts:
 * (17^in + 256) * out + 256 * in + 48, so 21492 for the 3-input, 4-output lattice that
 * PX2SaveTransformToHW writes, and 16323, 252403 or 336180 for 3 -> 3, 4 -> 3 or 4 -> 4, which it
 * refuses with 11. 0 and 11 for any other kind. */
NOVRA_API uint32_t PX2GetHWSize(PX2Handle transform);
/* Writes the hardware table of an 8-bit 3-input, 4-output transform to a file (PX2_MODE_FILE,
 * target a path) or a buffer of capacity bytes (PX2_MODE_MEMORY, order a PX2_HW_ORDER_...). */
NOVRA_API int32_t PX2SaveTransformToHW(PX2Handle transform, uint32_t mode, void* target,
                                       uint32_t capacity, uint32_t order);

#ifdef __cplusplus
}
#endif

#endif /* NOVRA_PX2_H_ */
