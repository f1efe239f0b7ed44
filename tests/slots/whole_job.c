/* A whole colour job through the slot exports only, as a C99 client of the shared library sees
 * them: a slot opened from a profile file and a standard profile, an image converted and queried,
 * the transform saved and ended, then reloaded into another slot to give the same bytes.
 *
 * Usage: novra_whole_job_c99 <CMYK printer profile> <scratch directory>. Exit status 0 when every
 * step answered as expected; otherwise the failing step is printed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "novra/cmp.h"

#define WIDTH 64
#define HEIGHT 16
#define PIXELS (WIDTH * HEIGHT)

static int failures = 0;

static void expect(int ok, const char* step) {
  if (!ok) {
    fprintf(stderr, "whole job: %s failed\n", step);
    ++failures;
  }
}

static void expect_status(CMPSlotStatus status, CMPSlotStatus want, const char* step) {
  if (status != want) {
    fprintf(stderr, "whole job: %s answered %u, not %u (last error %u)\n", step, status, want,
            PX2GetLastError());
    ++failures;
  }
}

int main(int argc, char** argv) {
  static uint8_t rgb[PIXELS * 3], cmyk[PIXELS * 4], again[PIXELS * 4];
  char lut_path[4096], link_path[4096];
  CMPProfileDescriptor srgb, printer, link;
  CMPValidityResult verdict;
  CMPVersion version;
  int32_t units = 0, code = 0, mode = 0;
  uint8_t channels = 0;
  int x, y;

  if (argc != 3) {
    fprintf(stderr, "usage: %s <printer profile> <scratch directory>\n", argv[0]);
    return 2;
  }
  snprintf(lut_path, sizeof lut_path, "%s/whole_job.lut", argv[2]);
  snprintf(link_path, sizeof link_path, "%s/whole_job_link.icc", argv[2]);

  expect_status(CMPGetColorMatching_unitno(&units), 0, "unit count");
  expect(units == 10, "ten slots");
  expect_status(CMPGetVersion(&version), 0, "version");
  expect(version.major == 2 && version.minor == 1 && version.year == 2003, "version 2.1 of 2003");

  /* sRGB by its standard id, the printer by its file. */
  srgb.kind = CMP_PROFILE_STANDARD;
  srgb.value = 24;
  srgb.pointer = NULL;
  printer.kind = CMP_PROFILE_FILE;
  printer.value = 0;
  printer.pointer = argv[1];
  expect_status(CMPColorMatching_init(3, 0, &srgb, &printer), 0, "open slot 3");
  expect_status(CMPColorMatching_init(3, 0, &srgb, &printer), 11, "open slot 3 again");

  /* A gradient image: red across, green down, blue the diagonal. */
  for (y = 0; y < HEIGHT; ++y) {
    for (x = 0; x < WIDTH; ++x) {
      uint8_t* px = rgb + 3 * (y * WIDTH + x);
      px[0] = (uint8_t)(x * 255 / (WIDTH - 1));
      px[1] = (uint8_t)(y * 255 / (HEIGHT - 1));
      px[2] = (uint8_t)((x + y) * 255 / (WIDTH + HEIGHT - 2));
    }
  }
  memset(cmyk, 0xA5, sizeof cmyk);
  expect_status(CMPColorMatching_exec(3, rgb, cmyk, PIXELS), 0, "convert");
  /* White takes no ink; black takes every ink, part of the grey as black. */
  expect(cmyk[0] > 200 && cmyk[1] > 200 && cmyk[2] > 200 && cmyk[3] > 64, "black pixel inked");
  {
    const uint8_t* white = cmyk + 4 * (HEIGHT * WIDTH - 1);
    expect(rgb[3 * (HEIGHT * WIDTH - 1)] == 255, "last pixel white");
    expect(white[0] < 8 && white[1] < 8 && white[2] < 8 && white[3] < 8, "white pixel bare");
  }

  expect_status(CMPGetInputChannels(3, &channels), 0, "input channels");
  expect(channels == 3, "three inputs");
  expect_status(CMPGetOutputChannels(3, &channels), 0, "output channels");
  expect(channels == 4, "four outputs");
  expect_status(CMPGetInputColorSpace(3, &code), 0, "input space");
  expect(code == 16, "RGB in");
  expect_status(CMPGetOutputColorSpace(3, &code), 0, "output space");
  expect(code == 32, "CMYK out");
  expect_status(CMPGetImageMode(3, &mode), 0, "image mode");
  expect(mode == 1, "8-bit samples");

  expect_status(CMPSaveInnerLut(3, lut_path), 0, "save the transform file");
  expect_status(CMPSaveDeviceLinkProfile(3, link_path), 0, "save the device link");
  expect_status(CMPColorMatching_end(3), 0, "end slot 3");
  expect_status(CMPColorMatching_end(3), 11, "end slot 3 again");

  /* The transform file reloads into another slot and converts to the same bytes. */
  expect_status(CMPLoadInnerLut(7, lut_path), 0, "load the transform file into slot 7");
  memset(again, 0x5A, sizeof again);
  expect_status(CMPColorMatching_exec(7, rgb, again, PIXELS), 0, "convert again");
  expect(memcmp(cmyk, again, sizeof cmyk) == 0, "same bytes from the reloaded transform");
  expect_status(CMPColorMatching_end16(7), 0, "end slot 7");

  /* The device link is a usable profile and opens a slot of its own. */
  link.kind = CMP_PROFILE_FILE;
  link.value = 0;
  link.pointer = link_path;
  expect_status(CMPCheckProfileValid(NULL, &link, &verdict), 0, "check the device link");
  expect(verdict.validity == CMP_VALID, "device link usable");
  expect(verdict.deviceClass == 0x6C696E6Bu, "device link class");
  expect_status(CMPLoadDeviceLinkProfile(0, link_path), 0, "open the device link");
  expect_status(CMPGetOutputChannels(0, &channels), 0, "device link outputs");
  expect(channels == 4, "device link gives four outputs");
  expect_status(CMPColorMatching_exec(0, rgb, again, PIXELS), 0, "convert by the device link");
  expect_status(CMPColorMatching_end(0), 0, "end slot 0");

  if (failures == 0) printf("whole job: every step answered as expected\n");
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
