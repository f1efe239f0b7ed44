/* The public headers must compile as plain C99 with every warning. */
#include "novra/cmp.h"
#include "novra/px2.h"

/* Each export keeps its exact C type. */
static PX2Handle (*const create_transform)(const ProfileHandle*, uint32_t, const int32_t*, int32_t,
                                           const uint32_t*, int32_t, int32_t) = PX2CreateTransform;
/* C requires a diagnostic when a function pointer is initialized from a function of an
   incompatible type, so a changed parameter or return type in the header shows up here without any
   call being made. */
static PX2Handle (*const create_print_transform)(const ProfileHandle*, uint32_t, const int32_t*,
                                                 int32_t, const uint32_t*, int32_t, int32_t,
                                                 const PX2PrintOptions*) = PX2CreatePrintTransform;
static int32_t (*const translate16)(PX2Handle, const uint16_t*, int32_t,
                                    uint16_t*) = PX2TranslateColors16;

/* A typedef stands for a signature that several exports share or that forms a table of its own.
   The 8-bit and 16-bit variants of a call sit in one table and so must keep identical parameters. */
typedef CMPSlotStatus (*SlotInit)(int32_t, int32_t, const CMPProfileDescriptor*,
                                  const CMPProfileDescriptor*);
typedef CMPSlotStatus (*SlotPrintInit)(int32_t, int32_t, const CMPProfileDescriptor*,
                                       const CMPProfileDescriptor*, const PX2PrintOptions*);
typedef CMPSlotStatus (*SlotProofInit)(int32_t, int32_t, const int32_t*,
                                       const CMPProfileDescriptor* const*);
typedef CMPSlotStatus (*SlotLinkInit)(int32_t, const CMPProfileDescriptor*);
typedef CMPSlotStatus (*SlotPath)(int32_t, const char*);
typedef CMPSlotStatus (*SlotOnly)(int32_t);
/* Channel counts come back through uint8_t* while the color-space and mode getters write int32_t,
   so an export cannot move between those two tables unnoticed. */
typedef CMPSlotStatus (*SlotChannels)(int32_t, uint8_t*);
typedef CMPSlotStatus (*SlotCode)(int32_t, int32_t*);

static const SlotInit inits[] = {CMPColorMatching_init, CMPColorMatching_init16};
static const SlotPrintInit print_inits[] = {CMPColorMatching_Printinit,
                                            CMPColorMatching_Printinit16};
static const SlotProofInit proof_inits[] = {CMPColorMatching_Proofinit,
                                            CMPColorMatching_Proofinit16};
static const SlotLinkInit link_inits[] = {CMPColorMatching_Linkinit, CMPColorMatching_Linkinit16};
static const SlotPath paths[] = {CMPLoadDeviceLinkProfile, CMPLoadDeviceLinkProfile16,
                                 CMPLoadInnerLut, CMPSaveInnerLut, CMPSaveDeviceLinkProfile};
static const SlotOnly ends[] = {CMPColorMatching_end, CMPColorMatching_end16};
static const SlotChannels channel_getters[] = {CMPGetInputChannels, CMPGetOutputChannels};
static const SlotCode code_getters[] = {CMPGetInputColorSpace, CMPGetOutputColorSpace,
                                        CMPGetImageMode};
/* From here on the signatures belong to one export each and are written in place. */
static CMPSlotStatus (*const unit_count)(int32_t*) = CMPGetColorMatching_unitno;
static CMPSlotStatus (*const version)(CMPVersion*) = CMPGetVersion;
static CMPSlotStatus (*const exec8)(int32_t, const uint8_t*, uint8_t*,
                                    int32_t) = CMPColorMatching_exec;
static CMPSlotStatus (*const exec16)(int32_t, const uint16_t*, uint16_t*,
                                     int32_t) = CMPColorMatching_exec16;
static CMPSlotStatus (*const check)(const CMPExpectedHeader*, const CMPProfileDescriptor*,
                                    CMPValidityResult*) = CMPCheckProfileValid;
static CMPSlotStatus (*const hardware_init)(CMPHardwareResult*, int32_t, const int32_t*,
                                            const CMPProfileDescriptor* const*, uint16_t,
                                            const char*) = CMPHardwareColorMatching_init;
static CMPSlotStatus (*const hardware_end)(CMPHardwareResult*) = CMPHardwareColorMatching_end;

/* Reads every table and pointer above, so none is left an unused static under the strict warnings. */
int novra_headers_compile_as_c99(void) {
  /* The values are positional: reordering the members of CMPVersion would change which one v.day
     yields. */
  CMPVersion v = {2, 1, 0, 0, 2, 2003, 12, 5};
  /* A C caller's array of descriptor pointers passes as it is. */
  const CMPProfileDescriptor srgb = {CMP_PROFILE_STANDARD, 24, 0};
  const CMPProfileDescriptor* sequence[2];
  /* A zeroed record with its size asks for nothing. */
  const PX2PrintOptions print = {sizeof(PX2PrintOptions), 0, PX2_PRESERVE_NONE, 0};
  /* Both elements point at the same local descriptor, so sequence[1]->kind below reads srgb
     through the array. */
  sequence[0] = &srgb;
  sequence[1] = &srgb;
  /* The sum is not a plain count of passes, because v.day adds its own value while the comparisons
     add 0 or 1. A print record of another size lowers the result but does not stop compilation.
     The table indices name the last element (paths[4] of five), so shortening a table means
     lowering its index here. */
  return (create_transform != 0) + (create_print_transform != 0) + (print_inits[1] != 0) +
         (print.size == 16) + (translate16 != 0) + v.day + (inits[1] != 0) + (proof_inits[1] != 0) +
         (link_inits[1] != 0) + (paths[4] != 0) + (ends[1] != 0) + (channel_getters[1] != 0) +
         (code_getters[2] != 0) + (unit_count != 0) + (version != 0) + (exec8 != 0) +
         (exec16 != 0) + (check != 0) + (hardware_init != 0) + (hardware_end != 0) +
         (sequence[1]->kind == 3);
}
