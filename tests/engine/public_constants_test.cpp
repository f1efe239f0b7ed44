// The named constants of the public headers are the values the library itself uses: a constant
// that drifts from its internal twin would make a caller's correct-looking code ask for something
// else. Checked at compile time; the one runtime case shows a name accepted where its number was.
#include <gtest/gtest.h>

#include "base/error_code.h"
#include "base/sig.h"
#include "base/storage_mode.h"
#include "color/pcs_connection.h"
#include "novra/cmp.h"
#include "novra/px2.h"
#include "profile/support_info.h"
#include "slots/slot_codes.h"

namespace novra {
namespace {

static_assert(PX2_ERR_NONE == kErrNone && PX2_ERR_MEMORY == kErrMemory &&
              PX2_ERR_NO_SUCH_FILE == kErrNoSuchFile && PX2_ERR_FILE_ACCESS == kErrFileAccess &&
              PX2_ERR_MALFORMED == kErrMalformed && PX2_ERR_BAD_ARGUMENT == kErrBadArgument &&
              PX2_ERR_NOTHING_USABLE == kErrNothingUsable);
static_assert(PX2_MODE_FILE == kModeFile && PX2_MODE_MEMORY == kModeMemory);
static_assert(PX2_SUPPORTED == kSupported && PX2_ABSENT == kAbsent &&
              PX2_UNSUPPORTED_TYPE == kUnsupportedType);
// Some internal names differ from the public ones, such as ConnectMediaScale for
// PX2_CONNECT_MEDIA_WHITE, so match new entries by meaning.
static_assert(PX2_CONNECT_AUTOMATIC == ConnectAuto && PX2_CONNECT_NONE == ConnectNone &&
              PX2_CONNECT_MEDIA_WHITE == ConnectMediaScale &&
              PX2_CONNECT_PERCEPTUAL_CONE == ConnectPerceptualCone &&
              PX2_CONNECT_BRADFORD == ConnectBradford && PX2_CONNECT_VON_KRIES == ConnectVonKries);
static_assert(PX2_LUT_MFT1 == Sig("mft1") && PX2_LUT_MFT2 == Sig("mft2"));
// The map is checked at its upper edge too: the last RGB id must give some profile and the id
// after it none. Extending the map without moving CMP_STD_RGB_LAST, or the reverse, therefore
// stops the build.
static_assert(StandardIdToProfile(CMP_STD_XYZ) == PX2_STD_XYZ &&
              StandardIdToProfile(CMP_STD_LAB) == PX2_STD_LAB &&
              StandardIdToProfile(CMP_STD_SRGB) == PX2_STD_SRGB &&
              StandardIdToProfile(CMP_STD_RGB_FIRST) == PX2_STD_FIRST &&
              StandardIdToProfile(CMP_STD_RGB_LAST) != kNoStandardProfile &&
              StandardIdToProfile(CMP_STD_RGB_LAST + 1) == kNoStandardProfile);
// CMY and 3CLR both have three channels, CMYK and 4CLR both four, so a channel count would not
// reveal a swap within either pair; each code is compared by itself.
static_assert(ColorSpaceCode(kSpaceXYZ) == CMP_SPACE_XYZ &&
              ColorSpaceCode(kSpaceLab) == CMP_SPACE_LAB &&
              ColorSpaceCode(kSpaceRGB) == CMP_SPACE_RGB &&
              ColorSpaceCode(kSpaceCMYK) == CMP_SPACE_CMYK &&
              ColorSpaceCode(kSpaceCMY) == CMP_SPACE_CMY &&
              ColorSpaceCode(kSpace3CLR) == CMP_SPACE_3CLR &&
              ColorSpaceCode(kSpace4CLR) == CMP_SPACE_4CLR);

TEST(PublicConstants, NamedStandardProfilesAndTypesBuild) {
  ProfileHandle p[2] = {PX2CreateStandardProfile(PX2_STD_SRGB),
                        PX2CreateStandardProfile(PX2_STD_XYZ)};
  ASSERT_NE(p[0], nullptr);
  ASSERT_NE(p[1], nullptr);
  const int32_t intent = PX2_INTENT_RELATIVE_COLORIMETRIC;
  // Both profiles describe themselves by a matrix and curves, which this type needs; a LUT profile
  // would be refused. The single intent serves the whole sequence.
  PX2Handle t = PX2CreateTransform(p, 2, &intent, 1, nullptr, 0, PX2_TYPE_MATRIX_SHAPER_16BIT);
  EXPECT_NE(t, nullptr);
  // The id just past the last one is refused while t is still open, and t is deleted normally
  // afterwards.
  EXPECT_EQ(PX2CreateStandardProfile(PX2_STD_LAST + 1), nullptr);
  EXPECT_EQ(PX2GetLastError(), PX2_ERR_BAD_ARGUMENT);
  // This is a plain TEST without a fixture, so it clears the error it provoked itself.
  PX2ResetErrorCode();
  PX2DeleteTransform(t);
  PX2CloseProfile(p[0]);
  PX2CloseProfile(p[1]);
}

}  // namespace
}  // namespace novra
