#include "engine/standard_profiles.h"

#include "base/math_functions.h"
#include "base/sig.h"
#include "engine/engine_calls.h"
#include "engine/last_error.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "profile/profile_writer.h"
#include "profile/tag_accessors.h"

namespace novra {
namespace {

enum class Curve { kGamma22, kGamma18, kSRGB, kIdentity };

struct StandardSpace {
  uint32_t space;  // the PCS is the same space for XYZ and Lab, XYZ for every RGB space
  Curve curve;
  double white_x, white_z;  // white Y is 1.0
  double rgb[3][3];         // X, Y, Z of red, green and blue
};

constexpr uint32_t kRGB = kSpaceRGB;

// Rows for ids 0x40001 onward; equal ids share their row's numbers.
constexpr StandardSpace kSpaces[] = {
    {kRGB,
     Curve::kGamma22,
     0.9505,
     1.0891,
     {{0.6097, 0.3111, 0.0195}, {0.2053, 0.6257, 0.0609}, {0.1492, 0.0632, 0.7446}}},
    {kRGB,
     Curve::kGamma18,
     0.9505,
     1.0891,
     {{0.4755, 0.2552, 0.0184}, {0.3397, 0.6726, 0.1133}, {0.149, 0.0723, 0.6931}}},
    {kRGB,
     Curve::kGamma22,
     1.0,
     1.0,
     {{0.4869, 0.1747, -0.0013}, {0.3064, 0.8248, 0.017}, {0.171, 0.0006, 0.8092}}},
    {kRGB,
     Curve::kGamma18,
     0.9643,
     0.8251,
     {{0.5032, 0.2716, 0.024}, {0.3213, 0.659, 0.1089}, {0.1397, 0.0694, 0.692}}},
    {kRGB,
     Curve::kGamma22,
     0.9807,
     1.1818,
     {{0.6344, 0.311, -0.0012}, {0.1852, 0.5916, 0.0556}, {0.1446, 0.0974, 0.7705}}},
    {kRGB,
     Curve::kGamma22,
     0.9505,
     1.0891,
     {{0.4552, 0.2323, 0.0145}, {0.3676, 0.7078, 0.1049}, {0.1414, 0.0599, 0.7055}}},
    {kRGB,
     Curve::kGamma22,
     0.9505,
     1.0891,
     {{0.4163, 0.2217, 0.0136}, {0.3932, 0.7033, 0.0913}, {0.1547, 0.075, 0.7199}}},
    {kRGB,
     Curve::kSRGB,
     0.9505,
     1.0891,
     {{0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}}},
    {kRGB,
     Curve::kGamma22,
     0.9643,
     0.8251,
     {{0.7165, 0.2587, 0.0}, {0.101, 0.7247, 0.0512}, {0.1467, 0.0166, 0.7737}}},
    // 0x4000A: the same space as 0x40001.
    {kRGB,
     Curve::kGamma22,
     0.9505,
     1.0891,
     {{0.6097, 0.3111, 0.0195}, {0.2053, 0.6257, 0.0609}, {0.1492, 0.0632, 0.7446}}},
    {kRGB,
     Curve::kGamma22,
     0.9643,
     0.8251,
     {{0.468994140625, 0.2530975341796875, 0.0222930908203125},
      {0.35650634765625, 0.6842041015625, 0.1092071533203125},
      {0.138702392578125, 0.0626068115234375, 0.69329833984375}}},
    {kSpaceLab,
     Curve::kIdentity,
     0.9643,
     0.8251,
     {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}},
    {kSpaceXYZ,
     Curve::kIdentity,
     0.9643,
     0.8251,
     {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}},
    {kRGB,
     Curve::kSRGB,
     0.9505,
     1.0891,
     {{0.418392, 0.212656, 0.01465},
      {0.362753, 0.715158, 0.090323},
      {0.183076, 0.072186, 0.720241}}},
    {kRGB,
     Curve::kGamma18,
     0.9643,
     0.8251,
     {{0.797674, 0.28804, 0.0}, {0.135192, 0.711874, 0.0}, {0.031476, 0.000086, 0.828438}}},
    {kRGB,
     Curve::kGamma22,
     0.9505,
     1.0891,
     {{0.585045, 0.297361, 0.020485},
      {0.188241, 0.627355, 0.053567},
      {0.190936, 0.075285, 0.751161}}},
    {kRGB,
     Curve::kGamma18,
     0.9505,
     1.0891,
     {{0.456202, 0.244634, 0.019083},
      {0.320827, 0.672034, 0.106988},
      {0.187191, 0.083332, 0.69914}}},
    {kRGB,
     Curve::kGamma22,
     1.0,
     1.0,
     {{0.49112, 0.274884, 0.020015},
      {0.309425, 0.658132, 0.089768},
      {0.129177, 0.066985, 0.571192}}},
    {kRGB,
     Curve::kGamma18,
     0.9643,
     0.8251,
     {{0.509344, 0.274884, 0.024254},
      {0.320907, 0.658132, 0.108782},
      {0.13397, 0.066985, 0.692178}}},
    {kRGB,
     Curve::kGamma22,
     0.9807,
     1.1818,
     {{0.596715, 0.298839, 0.0}, {0.170698, 0.586811, 0.046199}, {0.196808, 0.11435, 0.779013}}},
    {kRGB,
     Curve::kGamma22,
     0.9505,
     1.0891,
     {{0.436817, 0.222021, 0.015295},
      {0.346487, 0.706645, 0.098173},
      {0.180916, 0.071334, 0.71174}}},
    {kRGB,
     Curve::kGamma22,
     0.9505,
     1.0891,
     {{0.39925, 0.212395, 0.014202},
      {0.370538, 0.701049, 0.084821},
      {0.194433, 0.086556, 0.726189}}},
    {kRGB,
     Curve::kGamma22,
     0.9643,
     0.8251,
     {{0.716104, 0.258187, 0.0}, {0.10093, 0.724938, 0.051781}, {0.147188, 0.016875, 0.773438}}},
    // 0x40018: the same space as 0x40010.
    {kRGB,
     Curve::kGamma22,
     0.9505,
     1.0891,
     {{0.585045, 0.297361, 0.020485},
      {0.188241, 0.627355, 0.053567},
      {0.190936, 0.075285, 0.751161}}},
    // 0x40019: the same space as 0x4000F.
    {kRGB,
     Curve::kGamma18,
     0.9643,
     0.8251,
     {{0.797674, 0.28804, 0.0}, {0.135192, 0.711874, 0.0}, {0.031476, 0.000086, 0.828438}}},
};
static_assert(sizeof(kSpaces) / sizeof(kSpaces[0]) ==
                  kLastStandardProfile - kFirstStandardProfile + 1,
              "one row per id");

constexpr uint32_t kSRGBEntries = 256;

int32_t S15(double v) { return static_cast<int32_t>(ToFixed32(v, kFormatS15Fixed16)); }

// Writes header and tags; false leaves the reason in the store error.
bool FillStandardProfile(ProfileHandle handle, const StandardSpace& s) {
  uint16_t entries[kSRGBEntries];
  CurveRecord curve{0, nullptr};
  switch (s.curve) {
    case Curve::kGamma22:
    case Curve::kGamma18:
      entries[0] = ToFixed16(s.curve == Curve::kGamma22 ? 2.2 : 1.8, kFormatU8Fixed8);
      curve = CurveRecord{1, entries};
      break;
    case Curve::kSRGB:
      if (const ErrorCode e = MakeSRGBCurve(entries, kSRGBEntries); e != kErrNone) {
        SetStoreError(e);
        return false;
      }
      curve = CurveRecord{kSRGBEntries, entries};
      break;
    case Curve::kIdentity:
      break;
  }
  ProfileHeader h{};
  h.cmm = Sig("NVRA");
  h.device_class = kClassMonitor;
  h.color_space = s.space;
  h.pcs = s.space == kSpaceLab ? kSpaceLab : kSpaceXYZ;
  h.platform = Sig("TORV");
  h.manufacturer = Sig("BRUX");
  h.creator = Sig("BRUX");
  // Year 0 keeps the creation date the profile was made with.
  if (!SetProfileHeader(handle, h)) return false;
  if (!SetXYZTag(handle, Sig("wtpt"), S15(s.white_x), S15(1.0), S15(s.white_z))) return false;
  constexpr uint32_t kColorants[3] = {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")};
  for (int c = 0; c < 3; ++c) {
    if (!SetXYZTag(handle, kColorants[c], S15(s.rgb[c][0]), S15(s.rgb[c][1]), S15(s.rgb[c][2]))) {
      return false;
    }
  }
  constexpr uint32_t kCurves[3] = {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};
  for (uint32_t sig : kCurves) {
    if (!SetCurveTag(handle, sig, curve)) return false;
  }
  // Keep the profile's own image so that loading its tags later reads them back like those of a
  // memory image.
  Profile* p = ProfileOf(handle);
  size_t length = 0;
  Owned<uint8_t> image = SerializeProfile(p, &length);
  if (!image) return false;
  AdoptProfileImage(p, std::move(image), length);
  return true;
}

}  // namespace

// The sRGB decoding curve: a straight segment of slope 1 / 12.92 up to the encoded knee, then a
// 2.4 power of the value offset by 0.055 and rescaled by 1.055 so that 1 maps to 1. The scale is
// written out rather than computed as 1 + offset: that sum need not round to the same double.
constexpr double kSrgbKnee = 0.03928;
constexpr double kSrgbLinearSlope = 12.92;
constexpr double kSrgbOffset = 0.055;
constexpr double kSrgbScale = 1.055;
constexpr double kSrgbExponent = 2.4;

ErrorCode MakeSRGBCurve(uint16_t* entries, uint32_t count) {
  if (count < 2) return kErrBadArgument;
  const double step = 1.0 / static_cast<double>(count - 1);
  double x = 0.0;
  for (uint32_t i = 0; i < count; ++i) {
    const double linear =
        x > kSrgbKnee ? Pow((x + kSrgbOffset) / kSrgbScale, kSrgbExponent) : x / kSrgbLinearSlope;
    const double v = linear * 65535.0;
    entries[i] = v < 0.0 ? 0 : v > 65535.0 ? 65535 : static_cast<uint16_t>(v);
    // Accumulated, not i / (count - 1): the last input falls just short of 1.
    x += step;
  }
  return kErrNone;
}

}  // namespace novra

namespace novra {

ProfileHandle MakeStandardProfile(uint32_t id, ErrorCode* error) {
  // One past the last id passes this range test and is refused after a profile was made.
  if (id - kFirstStandardProfile > kLastStandardProfile - kFirstStandardProfile + 1) {
    return NullWith(error, kErrBadArgument);
  }
  ProfileHandle handle = CreateProfile(nullptr);
  if (handle == nullptr) return NullWith(error, static_cast<ErrorCode>(StoreErrorOfThisThread()));
  if (id > kLastStandardProfile) {
    CloseProfile(handle);
    return NullWith(error, kErrBadArgument);
  }
  if (!FillStandardProfile(handle, kSpaces[id - kFirstStandardProfile])) {
    // The store says why (memory, most likely); the engine reports its reason, as an open does.
    *error = static_cast<ErrorCode>(StoreErrorOfThisThread());
    CloseProfile(handle);
    return nullptr;
  }
  return handle;
}

}  // namespace novra

extern "C" NOVRA_API ProfileHandle PX2CreateStandardProfile(uint32_t id) {
  novra::ErrorCode error = novra::kErrNone;
  ProfileHandle handle = novra::MakeStandardProfile(id, &error);
  return handle != nullptr ? handle : novra::RefuseNull(error);
}
