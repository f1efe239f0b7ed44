/* The public headers must compile as plain C99 with every warning. */
#include "engine/px2.h"
#include "slots/cmp.h"

/* Each export keeps its exact C type. */
static PX2Handle (*const create_transform)(const ProfileHandle*, uint32_t, const int32_t*, int32_t,
                                           const uint32_t*, int32_t, int32_t) = PX2CreateTransform;
static int32_t (*const translate16)(PX2Handle, const uint16_t*, int32_t, uint16_t*) =
    PX2TranslateColors16;

int novra_headers_compile_as_c99(void) {
  CMPVersion v = {2, 1, 0, 0, 2, 2003, 12, 5};
  return (create_transform != 0) + (translate16 != 0) + v.day;
}
