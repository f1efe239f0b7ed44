#include "color/black_point.h"

#include <cmath>
#include <cstring>

#include "base/sig.h"
#include "color/curve.h"
#include "color/lut_model.h"
#include "color/mat3.h"
#include "color/pcs_connection.h"
#include "color/pcs_encoding.h"
#include "color/pipeline_model.h"
#include "color/shaper_model.h"
#include "color/tag_loading.h"
#include "profile/tag_accessors.h"

namespace novra {
namespace {

constexpr uint32_t kClassAbstract = Sig("abst");
constexpr uint32_t kClassNamedColor = Sig("nmcl");
constexpr int32_t kPerceptual = 0;
constexpr int32_t kRelative = 1;
constexpr int32_t kSaturation = 2;
constexpr int32_t kAbsolute = 3;

// The neutral axis of the destination round trip: L* = 100 l / 255 for l = 0 ... 255.
constexpr int32_t kRampSteps = 256;
constexpr int kMaxChannels = 4;

// A black L* above this is no black: the profile's tables do not know theirs.
constexpr double kBlackLightnessLimit = 50.0;
// The a* and b* the round trip runs at stay within this of neutral.
constexpr double kRampChromaLimit = 50.0;
// Straightness of a relative colorimetric round trip: above the darkest fifth of its range every
// returned L* within 4 of the L* sent.
constexpr double kStraightShadowShare = 0.2;
constexpr double kStraightTolerance = 4.0;
// The normalised returns fitted, [low, high): the shoulder above the flat black section, where
// the curve bends towards the straight run up to white.
constexpr double kFitLowColorimetric = 0.1, kFitHighColorimetric = 0.5;
constexpr double kFitLowPerceptual = 0.03, kFitHighPerceptual = 0.25;
// A fitted quadratic term below this is a straight line.
constexpr double kFitFlatQuadratic = 1.0e-10;

bool IsVersion4(const ProfileHeader& h) { return (h.version >> 24) >= 4; }

bool HasNoBlack(const ProfileHeader& h) {
  return h.device_class == kClassLink || h.device_class == kClassAbstract ||
         h.device_class == kClassNamedColor || h.color_space == kSpaceLab ||
         h.color_space == kSpaceXYZ;
}

// Device channels of the spaces whose darkest colorant is known; 0 for others.
int DeviceChannels(uint32_t space) {
  if (space == kSpaceRGB || space == kSpaceCMY) return 3;
  if (space == kSpaceCMYK) return 4;
  return 0;
}

// ---- Models, opened and evaluated as the lattice sampler does ----

// One profile direction, at most one of the three set.
struct PointModel {
  LutModelPtr lut;
  bool eight_bit = false;
  PipelineModelPtr pipeline;
  ShaperModelPtr shaper;
  bool Empty() const { return !lut && !pipeline && !shaper; }
};

// The lattice tags of `intent` in one direction in the sampler's order (mft1, mft2, mAB/mBA),
// then, with `fallback`, those of perceptual likewise, then for a device-to-PCS direction the
// matrix/TRC model where the profile offers it. Tags that are absent, of another type or
// malformed are passed over; nothing found leaves the model empty. 1 when memory runs out.
ErrorCode OpenPointModel(ProfileHandle profile, int32_t intent, bool to_pcs, bool fallback,
                         PointModel* m) {
  const int32_t intents[2] = {intent, kPerceptual};
  const int rounds = fallback && intent != kPerceptual ? 2 : 1;
  for (int r = 0; r < rounds; ++r) {
    const int32_t t = intents[r];
    for (int kind = 0; kind < 3; ++kind) {
      ErrorCode code = kErrNone;
      if (kind == 2) {
        m->pipeline.reset(to_pcs ? OpenA2BPipeline(profile, t, &code)
                                 : OpenB2APipeline(profile, t, &code));
        if (m->pipeline) return kErrNone;
      } else {
        const bool eight_bit = kind == 0;
        LutModel* lut = nullptr;
        if (to_pcs) {
          lut = eight_bit ? OpenA2BLut8(profile, t, &code) : OpenA2BLut16(profile, t, &code);
        } else {
          lut = eight_bit ? OpenB2ALut8(profile, t, &code) : OpenB2ALut16(profile, t, &code);
        }
        if (lut != nullptr) {
          m->lut.reset(lut);
          m->eight_bit = eight_bit;
          return kErrNone;
        }
      }
      if (code == kErrMemory) return kErrMemory;
    }
  }
  if (!fallback || !to_pcs) return kErrNone;
  const ProfileHeader* h = GetProfileHeader(profile);
  if (h->pcs != kSpaceXYZ && h->pcs != h->color_space) return kErrNone;
  ErrorCode code = kErrNone;
  m->shaper.reset(OpenShaperModel(profile, &code, ShaperUse::kForward));
  return m->shaper ? kErrNone : code == kErrMemory ? kErrMemory : kErrNone;
}

inline uint16_t Clamp16(int64_t v) {
  return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// Channel k of count points, n values apart, through one curve in place.
ErrorCode CurveThroughChannel(CurveView curve, uint16_t* values, int n, int k, int32_t count) {
  uint16_t column[kRampSteps];
  for (int32_t p = 0; p < count; ++p) column[p] = values[p * n + k];
  if (const ErrorCode e = EvalCurve(curve, column, column, count); e != kErrNone) return e;
  for (int32_t p = 0; p < count; ++p) values[p * n + k] = column[p];
  return kErrNone;
}

// The tables of an mft1 tag, 256 entries per channel, widened to 16 bits as the sampler widens
// them: a stage's values arrive as full 16-bit codes, whatever the space.
void WidenTable(const uint8_t* table, uint16_t* wide) {
  for (int i = 0; i < 256; ++i) wide[i] = Widen8To16(table[i], 0);
}

// Channel k's input or output table of a LUT tag as a curve; an mft1 table is widened into `wide`
// (256 entries), which the view then points at.
CurveView TableOf(const PointModel& m, bool input, int k, uint16_t* wide) {
  const LutModel& lut = *m.lut;
  if (m.eight_bit) {
    WidenTable((input ? lut.lut8->input_tables : lut.lut8->output_tables) + 256 * k, wide);
    return CurveView{256, wide};
  }
  const uint32_t entries = input ? lut.lut16->input_entries : lut.lut16->output_entries;
  const uint16_t* tables = input ? lut.lut16->input_tables : lut.lut16->output_tables;
  return CurveView{entries, tables + size_t{entries} * k};
}

// A LUT tag at count points: the matrix (XYZ input only, the rounding of a matrix that keeps its
// encoding), input tables, lattice, output tables.
ErrorCode EvalLut(const PointModel& m, const uint16_t* in, uint16_t* out, int32_t count) {
  const LutModel& lut = *m.lut;
  const int n = LutInputChannels(lut), o = LutOutputChannels(lut);
  uint16_t staged[kRampSteps * kMaxChannels];
  std::memcpy(staged, in, sizeof(uint16_t) * static_cast<size_t>(count * n));
  if (lut.input_space == kSpaceXYZ) {
    const int32_t* e = m.eight_bit ? lut.lut8->matrix : lut.lut16->matrix;
    for (int32_t p = 0; p < count; ++p) {
      uint16_t* v = staged + p * n;
      const int64_t x[3] = {v[0], v[1], v[2]};
      for (int r = 0; r < 3; ++r) {
        const int64_t sum = e[3 * r] * x[0] + e[3 * r + 1] * x[1] + e[3 * r + 2] * x[2] + 0x8000;
        v[r] = Clamp16(sum >> 16);
      }
    }
  }
  uint16_t wide[256];
  for (int k = 0; k < n; ++k) {
    const CurveView curve = TableOf(m, true, k, wide);
    if (const ErrorCode e = CurveThroughChannel(curve, staged, n, k, count); e != kErrNone) {
      return e;
    }
  }
  const ErrorCode clut =
      m.eight_bit ? EvalClut8(&lut, staged, out, count) : EvalClut16(&lut, staged, out, count);
  if (clut != kErrNone) return clut;
  for (int k = 0; k < o; ++k) {
    const CurveView curve = TableOf(m, false, k, wide);
    if (const ErrorCode e = CurveThroughChannel(curve, out, o, k, count); e != kErrNone) return e;
  }
  return kErrNone;
}

// A forward matrix/TRC model: tone curves, then the colorant matrix with the shift that goes from
// device samples to the PCS encoding.
ErrorCode EvalShaper(const ShaperModel& s, const uint16_t* in, uint16_t* out, int32_t count) {
  int extra = 0;
  if (!SampleShiftBetween(s.input_space, s.output_space, &extra)) return kErrBadArgument;
  const int shift = 16 + extra;
  const int64_t rounding = int64_t{1} << (shift - 1);
  uint16_t linear[kRampSteps * 3];
  std::memcpy(linear, in, sizeof(uint16_t) * static_cast<size_t>(count * 3));
  const ShaperCurve* curves[3] = {&s.red, &s.green, &s.blue};
  for (int k = 0; k < 3; ++k) {
    if (const ErrorCode e = CurveThroughChannel(curves[k]->View(), linear, 3, k, count);
        e != kErrNone) {
      return e;
    }
  }
  for (int32_t p = 0; p < count; ++p) {
    const int64_t v[3] = {linear[3 * p], linear[3 * p + 1], linear[3 * p + 2]};
    for (int r = 0; r < 3; ++r) {
      const int32_t* row = s.matrix + 3 * r;
      out[3 * p + r] = Clamp16((row[0] * v[0] + row[1] * v[1] + row[2] * v[2] + rounding) >> shift);
    }
  }
  return kErrNone;
}

// count points of `in_channels` values through the model into `out_channels` values each. A model
// of another shape than the profile's spaces promise is no model for these points: `usable` false.
ErrorCode EvalPointModel(const PointModel& m, int in_channels, int out_channels, const uint16_t* in,
                         uint16_t* out, int32_t count, bool* usable) {
  *usable = false;
  if (m.lut) {
    if (LutInputChannels(*m.lut) != in_channels || LutOutputChannels(*m.lut) != out_channels) {
      return kErrNone;
    }
    *usable = true;
    return EvalLut(m, in, out, count);
  }
  if (m.pipeline) {
    if (m.pipeline->inputs != in_channels || m.pipeline->outputs != out_channels) return kErrNone;
    *usable = true;
    for (int32_t p = 0; p < count; ++p) {
      EvalPipeline(*m.pipeline, kPipelineWhole, in + p * in_channels, out + p * out_channels);
    }
    return kErrNone;
  }
  if (m.shaper) {
    if (in_channels != 3 || out_channels != 3) return kErrNone;
    int extra = 0;
    if (!SampleShiftBetween(m.shaper->input_space, m.shaper->output_space, &extra)) {
      return kErrNone;
    }
    *usable = true;
    return EvalShaper(*m.shaper, in, out, count);
  }
  return kErrNone;
}

// ---- PCS values ----

// A 16-bit code of a double, rounded to nearest and held to 0 ... 65535 (not a number gives 0).
inline uint16_t Code16(double code) {
  const double v = code + 0.5;
  return !(v > 0.0) ? 0 : v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
}

void LabToPcs16(uint32_t pcs, const double* lab, uint16_t* out) {
  if (pcs == kSpaceLab) {
    out[0] = Code16(lab[0] * 652.8);
    out[1] = Code16(lab[1] * 256.0 + 32768.0);
    out[2] = Code16(lab[2] * 256.0 + 32768.0);
    return;
  }
  double w[3];
  (void)LabToXyzD(lab, w);
  for (int i = 0; i < 3; ++i) out[i] = DoubleToU15(w[i] * DoubleFromU15(kD50WhiteU15[i]));
}

void Pcs16ToLab(uint32_t pcs, const uint16_t* in, double* lab) {
  if (pcs == kSpaceLab) {
    lab[0] = in[0] / 652.8;
    lab[1] = (in[1] - 32768.0) / 256.0;
    lab[2] = (in[2] - 32768.0) / 256.0;
    return;
  }
  double w[3];
  for (int i = 0; i < 3; ++i) w[i] = DoubleFromU15(in[i]) / DoubleFromU15(kD50WhiteU15[i]);
  (void)XyzToLabD(w, lab);
}

void SetBlack(double l, double a, double b, BlackPointMethod method, BlackPoint* black) {
  black->lab[0] = l;
  black->lab[1] = a;
  black->lab[2] = b;
  double w[3];
  (void)LabToXyzD(black->lab, w);
  for (int i = 0; i < 3; ++i) black->xyz[i] = w[i] * kCompensationWhite[i];
  black->method = method;
}

void SetNoBlack(BlackPoint* black) {
  for (int i = 0; i < 3; ++i) black->xyz[i] = black->lab[i] = 0.0;
  black->method = BlackPointMethod::kNone;
}

void SetReferenceBlack(BlackPoint* black) {
  double w[3];
  for (int i = 0; i < 3; ++i) {
    black->xyz[i] = kPerceptualReferenceBlack[i];
    w[i] = kPerceptualReferenceBlack[i] / kCompensationWhite[i];
  }
  (void)XyzToLabD(w, black->lab);
  black->method = BlackPointMethod::kReferenceMedium;
}

// Device values of count points through the device-to-PCS model of `intent` (with the sampler's
// fallbacks) into L*a*b*. `found` false when the profile has no such model.
ErrorCode DeviceToLab(ProfileHandle profile, int32_t intent, const uint16_t* device, int channels,
                      double* lab, int32_t count, bool* found) {
  *found = false;
  PointModel m;
  if (const ErrorCode e = OpenPointModel(profile, intent, true, true, &m); e != kErrNone) return e;
  uint16_t pcs[kRampSteps * 3];
  if (const ErrorCode e = EvalPointModel(m, channels, 3, device, pcs, count, found);
      e != kErrNone || !*found) {
    return e;
  }
  const uint32_t space = GetProfileHeader(profile)->pcs;
  for (int32_t p = 0; p < count; ++p) Pcs16ToLab(space, pcs + 3 * p, lab + 3 * p);
  return kErrNone;
}

// Lab of count points to the device through the PCS-to-device model `m`, then back to Lab at
// relative colorimetric.
ErrorCode RoundTrip(ProfileHandle profile, PointModel* m, int channels, const double* lab_in,
                    double* lab_out, int32_t count, bool* found) {
  const uint32_t space = GetProfileHeader(profile)->pcs;
  uint16_t pcs[kRampSteps * 3];
  for (int32_t p = 0; p < count; ++p) LabToPcs16(space, lab_in + 3 * p, pcs + 3 * p);
  uint16_t device[kRampSteps * kMaxChannels];
  if (const ErrorCode e = EvalPointModel(*m, 3, channels, pcs, device, count, found);
      e != kErrNone || !*found) {
    return e;
  }
  // The next open reloads the profile's tags, which the view of this model points into.
  *m = PointModel{};
  return DeviceToLab(profile, kRelative, device, channels, lab_out, count, found);
}

// Whether a version-4 profile renders every intent through its matrix and curves: it carries
// all six colorant and tone-curve tags.
ErrorCode IsMatrixShaper(ProfileHandle profile, bool* shaper) {
  *shaper = false;
  if (GetProfileHeader(profile)->color_space != kSpaceRGB) return kErrNone;
  const TagLoad load = LoadModelTags(profile, kSelectMatrixTrc);
  if (load == TagLoad::kOutOfMemory) return kErrMemory;
  if (load != TagLoad::kLoaded) return kErrNone;
  constexpr uint32_t kTags[6] = {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ"),
                                 Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};
  const Profile* p = ProfileOf(profile);
  for (const uint32_t tag : kTags) {
    if (FindTag(p, tag).data == nullptr) return kErrNone;
  }
  *shaper = true;
  return kErrNone;
}

// The darkest colorant through the device-to-PCS model of `intent`.
ErrorCode DarkestColorant(ProfileHandle profile, int32_t intent, BlackPoint* black) {
  const uint32_t space = GetProfileHeader(profile)->color_space;
  const int channels = DeviceChannels(space);
  SetNoBlack(black);
  if (channels == 0) return kErrNone;
  // RGB adds light, so its black is no light; the subtractive spaces' black is every ink.
  const uint16_t full = space == kSpaceRGB ? 0 : 65535;
  const uint16_t device[kMaxChannels] = {full, full, full, full};
  double lab[3];
  bool found = false;
  if (const ErrorCode e = DeviceToLab(profile, intent, device, channels, lab, 1, &found);
      e != kErrNone || !found) {
    return e;
  }
  const double l = lab[0] > kBlackLightnessLimit || lab[0] < 0.0 ? 0.0 : lab[0];
  SetBlack(l, 0.0, 0.0, BlackPointMethod::kDarkestColorant, black);
  return kErrNone;
}

// The darkest request through the perceptual table to the device, and back at relative
// colorimetric.
ErrorCode PerceptualInverseBlack(ProfileHandle profile, BlackPoint* black) {
  SetNoBlack(black);
  const int channels = DeviceChannels(GetProfileHeader(profile)->color_space);
  PointModel m;
  if (const ErrorCode e = OpenPointModel(profile, kPerceptual, false, true, &m); e != kErrNone) {
    return e;
  }
  // The darkest colour a perceptual table is asked for: L* 0, or for version-4 tables the
  // reference medium's black, which is where the connection puts a black headed for them.
  double darkest[3] = {0.0, 0.0, 0.0};
  if (IsVersion4(*GetProfileHeader(profile))) {
    double w[3];
    for (int i = 0; i < 3; ++i) w[i] = kPerceptualReferenceBlack[i] / kCompensationWhite[i];
    (void)XyzToLabD(w, darkest);
  }
  double lab[3];
  bool found = false;
  if (const ErrorCode e = RoundTrip(profile, &m, channels, darkest, lab, 1, &found);
      e != kErrNone || !found) {
    return e;
  }
  const double l = lab[0] > kBlackLightnessLimit ? kBlackLightnessLimit : lab[0];
  SetBlack(l, 0.0, 0.0, BlackPointMethod::kPerceptualInverse, black);
  return kErrNone;
}

// The L* where the least-squares quadratic through (x, y) meets 0, held to 0 ... 50: the rising
// root of the fitted curve. The fit runs in u = x - mean(x), which spans the same quadratics but
// keeps the sums of the normal equations small; the root is moved back by the mean. 0 when the
// equations cannot be solved or the curve never meets 0.
double RootOfFittedQuadratic(const double* x, const double* y, int32_t n) {
  double mean = 0.0;
  for (int32_t i = 0; i < n; ++i) mean += x[i];
  mean /= n;
  double s_u = 0, s_u2 = 0, s_u3 = 0, s_u4 = 0, s_y = 0, s_yu = 0, s_yu2 = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double u = x[i] - mean, u2 = u * u;
    s_u += u;
    s_u2 += u2;
    s_u3 += u2 * u;
    s_u4 += u2 * u2;
    s_y += y[i];
    s_yu += y[i] * u;
    s_yu2 += y[i] * u2;
  }
  // Rows: the sums weighting c, b and a in y = a u^2 + b u + c.
  const double normal[9] = {static_cast<double>(n), s_u, s_u2, s_u, s_u2, s_u3, s_u2, s_u3, s_u4};
  const double rhs[3] = {s_y, s_yu, s_yu2};
  double inverse[9], coef[3];
  if (Mat3Invert(normal, inverse) != kErrNone || Mat3Apply(inverse, rhs, coef) != kErrNone) {
    return 0.0;
  }
  const double c = coef[0], b = coef[1], a = coef[2];
  double root;
  if (std::fabs(a) < kFitFlatQuadratic) {
    if (b == 0.0) return 0.0;
    root = -c / b;
  } else {
    const double d = b * b - 4.0 * a * c;
    if (!(d > 0.0)) return 0.0;
    // Of the two roots, the one where the curve rises (slope sqrt(d) > 0), whichever way it bends.
    // Square roots are correctly rounded everywhere: no library function decides these bits.
    root = (-b + std::sqrt(d)) / (2.0 * a);
  }
  root += mean;
  if (!(root > 0.0)) return 0.0;
  return root > kBlackLightnessLimit ? kBlackLightnessLimit : root;
}

ErrorCode CheckArguments(ProfileHandle profile, int32_t intent, const BlackPoint* black) {
  if (ProfileOf(profile) == nullptr || black == nullptr) return kErrBadArgument;
  if (intent < kPerceptual || intent > kAbsolute) return kErrBadArgument;
  return kErrNone;
}

ErrorCode SourceBlack(ProfileHandle profile, int32_t intent, BlackPoint* black) {
  SetNoBlack(black);
  const ProfileHeader h = *GetProfileHeader(profile);
  if (HasNoBlack(h) || intent == kAbsolute) return kErrNone;
  if (IsVersion4(h) && (intent == kPerceptual || intent == kSaturation)) {
    bool shaper = false;
    if (const ErrorCode e = IsMatrixShaper(profile, &shaper); e != kErrNone) return e;
    if (shaper) return DarkestColorant(profile, kRelative, black);
    SetReferenceBlack(black);
    return kErrNone;
  }
  if (intent == kRelative && h.device_class == kClassPrinter && h.color_space == kSpaceCMYK) {
    return PerceptualInverseBlack(profile, black);
  }
  return DarkestColorant(profile, intent, black);
}

}  // namespace

ErrorCode DetectSourceBlackPoint(ProfileHandle profile, int32_t intent, BlackPoint* black) {
  if (const ErrorCode e = CheckArguments(profile, intent, black); e != kErrNone) return e;
  BlackPoint found;
  if (const ErrorCode e = SourceBlack(profile, intent, &found); e != kErrNone) return e;
  *black = found;
  return kErrNone;
}

ErrorCode DetectDestinationBlackPoint(ProfileHandle profile, int32_t intent, BlackPoint* black) {
  if (const ErrorCode e = CheckArguments(profile, intent, black); e != kErrNone) return e;
  const ProfileHeader h = *GetProfileHeader(profile);
  BlackPoint result;
  SetNoBlack(&result);
  if (HasNoBlack(h) || intent == kAbsolute) {
    *black = result;
    return kErrNone;
  }
  // Version-4 perceptual and saturation render to the reference medium, as for a source.
  if (IsVersion4(h) && (intent == kPerceptual || intent == kSaturation)) {
    return DetectSourceBlackPoint(profile, intent, black);
  }
  // The first guess: the source black for relative colorimetric, where the round trip should
  // come back to it; L* 0 for the other intents, which take black to black by design.
  BlackPoint initial;
  SetNoBlack(&initial);
  if (intent == kRelative) {
    if (const ErrorCode e = SourceBlack(profile, intent, &initial); e != kErrNone) return e;
  }
  PointModel to_device;
  if (h.color_space == kSpaceRGB || h.color_space == kSpaceCMYK) {
    if (const ErrorCode e = OpenPointModel(profile, intent, false, false, &to_device);
        e != kErrNone) {
      return e;
    }
  }
  if (to_device.Empty()) {
    // No table of its own to measure: the profile renders its black as a source does.
    if (intent != kRelative) return DetectSourceBlackPoint(profile, intent, black);
    *black = initial;
    return kErrNone;
  }

  const double ramp_a = std::fmin(kRampChromaLimit, std::fmax(-kRampChromaLimit, initial.lab[1]));
  const double ramp_b = std::fmin(kRampChromaLimit, std::fmax(-kRampChromaLimit, initial.lab[2]));
  double sent[kRampSteps * 3], returned[kRampSteps * 3];
  for (int32_t l = 0; l < kRampSteps; ++l) {
    sent[3 * l] = l * 100.0 / 255.0;
    sent[3 * l + 1] = ramp_a;
    sent[3 * l + 2] = ramp_b;
  }
  bool found = false;
  const int channels = DeviceChannels(h.color_space);
  if (const ErrorCode e =
          RoundTrip(profile, &to_device, channels, sent, returned, kRampSteps, &found);
      e != kErrNone) {
    return e;
  }
  if (!found) {
    *black = result;
    return kErrNone;
  }
  double in_l[kRampSteps], out_l[kRampSteps];
  for (int32_t l = 0; l < kRampSteps; ++l) {
    in_l[l] = sent[3 * l];
    out_l[l] = returned[3 * l];
  }
  // Non-increasing from the top down: a dip in the shadows is read as the black it falls to.
  for (int32_t l = kRampSteps - 2; l > 0; --l) out_l[l] = std::fmin(out_l[l], out_l[l + 1]);
  const double min_l = out_l[0], max_l = out_l[kRampSteps - 1];
  if (!(min_l < max_l)) {
    *black = result;
    return kErrNone;
  }

  if (intent == kRelative) {
    bool straight = true;
    const double shadow_top = min_l + kStraightShadowShare * (max_l - min_l);
    for (int32_t l = 0; l < kRampSteps; ++l) {
      if (!(in_l[l] <= shadow_top || std::fabs(in_l[l] - out_l[l]) < kStraightTolerance)) {
        straight = false;
      }
    }
    if (straight) {
      SetBlack(initial.lab[0], initial.lab[1], initial.lab[2], BlackPointMethod::kStraightRoundTrip,
               &result);
      *black = result;
      return kErrNone;
    }
  }

  const double low = intent == kRelative ? kFitLowColorimetric : kFitLowPerceptual;
  const double high = intent == kRelative ? kFitHighColorimetric : kFitHighPerceptual;
  double x[kRampSteps], y[kRampSteps];
  int32_t n = 0;
  for (int32_t l = 0; l < kRampSteps; ++l) {
    const double normalised = (out_l[l] - min_l) / (max_l - min_l);
    if (normalised >= low && normalised < high) {
      x[n] = in_l[l];
      y[n] = normalised;
      ++n;
    }
  }
  if (n >= 3) {
    SetBlack(RootOfFittedQuadratic(x, y, n), initial.lab[1], initial.lab[2],
             BlackPointMethod::kFittedRoundTrip, &result);
  }
  *black = result;
  return kErrNone;
}

ErrorCode ComputeBlackPointScaling(const double* source_black, const double* destination_black,
                                   BlackPointScaling* scaling) {
  if (source_black == nullptr || destination_black == nullptr || scaling == nullptr) {
    return kErrBadArgument;
  }
  BlackPointScaling s;
  for (int i = 0; i < 3; ++i) {
    const double w = kCompensationWhite[i];
    const double src = source_black[i], dst = destination_black[i];
    if (!(src < w) || !(dst < w)) return kErrBadArgument;
    if (src == dst) {
      s.scale[i] = 1.0;
      s.offset[i] = 0.0;
      continue;
    }
    const double span = src - w;
    s.scale[i] = (dst - w) / span;
    s.offset[i] = w * (src - dst) / span;
  }
  *scaling = s;
  return kErrNone;
}

bool IsIdentityScaling(const BlackPointScaling& scaling) {
  for (int i = 0; i < 3; ++i) {
    if (scaling.scale[i] != 1.0 || scaling.offset[i] != 0.0) return false;
  }
  return true;
}

ErrorCode ApplyBlackPointScaling(const BlackPointScaling& scaling, const double* in, double* out,
                                 uint32_t count) {
  if (in == nullptr || out == nullptr) return kErrBadArgument;
  for (uint32_t p = 0; p < count; ++p) {
    for (int i = 0; i < 3; ++i) {
      const double v = in[3 * size_t{p} + i];
      out[3 * size_t{p} + i] = scaling.scale[i] * v + scaling.offset[i];
    }
  }
  return kErrNone;
}

}  // namespace novra
