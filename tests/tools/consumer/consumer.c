/* A downstream C99 program that knows novra only as installed: its headers under novra/, its
 * library through pkg-config or find_package. It converts sRGB white to Lab and checks L*. */
#include <novra/cmp.h>
#include <novra/px2.h>
#include <stdio.h>

int main(void) {
  PX2Version version;
  ProfileHandle profiles[2];
  PX2Handle transform;
  int32_t intent = PX2_INTENT_PERCEPTUAL;
  const uint8_t white[3] = {255, 255, 255};
  uint8_t lab[3] = {0, 0, 0};

  PX2GetVersion(&version);
  profiles[0] = PX2CreateStandardProfile(PX2_STD_SRGB);
  profiles[1] = PX2CreateStandardProfile(PX2_STD_LAB);
  if (profiles[0] == NULL || profiles[1] == NULL) return 1;
  transform = PX2CreateTransform(profiles, 2, &intent, 1, NULL, 0, PX2_TYPE_8BIT);
  PX2CloseProfile(profiles[0]);
  PX2CloseProfile(profiles[1]);
  if (transform == NULL || !PX2TranslateColors8(transform, white, 1, lab)) return 1;
  PX2DeleteTransform(transform);
  if (PX2GetLastError() != PX2_ERR_NONE) return 1;
  printf("novra %08x: sRGB white is Lab %u %u %u\n", (unsigned)version.version, lab[0], lab[1],
         lab[2]);
  /* L* 100 is 255 in the 8-bit encoding; a* and b* neutral at 128. */
  return lab[0] >= 250 && lab[1] >= 124 && lab[1] <= 132 ? 0 : 1;
}
