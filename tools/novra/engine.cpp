/*
 * Wraps the colour library's handles in owning objects and turns its failures into messages that
 * name the profile at fault. A profile is first described by its parsed header and tags, then
 * opened in the library; the checks read that description to explain why a profile cannot fill a
 * role, so they belong before BuildTransform, which can only pass on the engine's own reason. The
 * library keeps its last error in shared state, so calls whose failure is reported clear it first,
 * and EngineReason clears it again after reading. Failures leave as exceptions, and the holders
 * release what was opened.
 */
#include "tools/novra/engine.h"

#include <cstdlib>
#include <cstring>

#include "tools/novra/failure.h"

namespace novra_tool {
namespace {

// `name` is what follows "builtin:" on the command line, `id` goes to the library, and `space`
// fills the header a builtin profile would otherwise lack.
struct Builtin {
  const char* name;
  uint32_t id;
  uint32_t space;
  const char* what;
};

// The library's standard profiles under the names people use for them.
constexpr Builtin kBuiltins[] = {
    {"srgb", 0x40008, Sig("RGB "), "sRGB"},
    {"lab", 0x4000C, Sig("Lab "), "CIE Lab (D50)"},
    {"xyz", 0x4000D, Sig("XYZ "), "CIE XYZ (D50)"},
};

}  // namespace

Profile::~Profile() {
  if (handle_ != nullptr) PX2CloseProfile(handle_);
}

// The source gives up its handle, so the profile is closed once. Moving a vector keeps its buffer
// in place, so the bytes the library borrows stay at the same address.
Profile::Profile(Profile&& other) noexcept
    : handle_(other.handle_),
      name_(std::move(other.name_)),
      builtin_(other.builtin_),
      icc_(std::move(other.icc_)) {
  other.handle_ = nullptr;
}

Profile& Profile::operator=(Profile&& other) noexcept {
  if (this != &other) {
    // The old profile is closed before `icc_` is replaced, because the library may still be using
    // the old bytes until then.
    if (handle_ != nullptr) PX2CloseProfile(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
    name_ = std::move(other.name_);
    builtin_ = other.builtin_;
    icc_ = std::move(other.icc_);
  }
  return *this;
}

// The name, the builtin flag and, for a real profile, the bytes must be set before this runs. The
// id matters only for builtin profiles; others pass 0.
void Profile::Open(uint32_t builtin_id) {
  PX2ResetErrorCode();
  if (builtin_) {
    handle_ = PX2CreateStandardProfile(builtin_id);
  } else {
    // The library borrows the bytes for the profile's life; they live in `icc_`.
    handle_ = PX2OpenICCProfile(PX2_MODE_MEMORY, icc_.bytes.data(),
                                static_cast<uint32_t>(icc_.bytes.size()));
  }
  // Throwing here leaves the handle null, so the destructor has nothing to close.
  if (handle_ == nullptr) Fail(name_ + ": the library cannot open it: " + EngineReason());
}

Profile Profile::FromArgument(const std::string& argument) {
  Profile p;
  p.name_ = argument;
  // rfind with position 0 tests for a prefix, and 8 is the length of "builtin:". A file whose path
  // starts that way can be reached as "./builtin:...".
  if (argument.rfind("builtin:", 0) == 0) {
    const std::string key = argument.substr(8);
    const Builtin* found = nullptr;
    for (const Builtin& b : kBuiltins)
      if (key == b.name) found = &b;
    if (found == nullptr) {
      std::string names;
      for (const Builtin& b : kBuiltins) names += std::string(names.empty() ? "" : ", ") + b.name;
      FailUsage(argument + ": no such builtin profile; there are " + names);
    }
    p.builtin_ = true;
    p.icc_.name = argument;
    // No file stands behind a builtin profile, so a small header is filled in to let color_space,
    // pcs and IsLink answer as for any other. The tag data stay empty, which is why the checks
    // below return early for builtins.
    p.icc_.header.device_class = Sig("mntr");
    p.icc_.header.color_space = found->space;
    // Lab connects through Lab; sRGB and XYZ connect through XYZ.
    p.icc_.header.pcs = found->space == Sig("Lab ") ? Sig("Lab ") : Sig("XYZ ");
    p.icc_.header.version = 0x02200000;
    p.Open(found->id);
    return p;
  }
  p.icc_ = ReadIccFile(argument);
  p.Open(0);
  return p;
}

Profile Profile::FromEmbedded(std::vector<uint8_t> bytes, const std::string& image_name) {
  Profile p;
  p.name_ = "the profile embedded in " + image_name;
  // The made-up name goes to the parser too, so a malformed embedded profile is reported by the
  // image that holds it.
  p.icc_ = ParseIcc(p.name_, std::move(bytes));
  p.Open(0);
  return p;
}

Transform::~Transform() {
  if (handle_ != nullptr) PX2DeleteTransform(handle_);
}

// Releases the transform held so far before taking the other's; the other is left null, so its
// destructor does nothing.
Transform& Transform::operator=(Transform&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) PX2DeleteTransform(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

int Transform::SampleDepth() const {
  // One pixel of zeros through the 8-bit call: a 16-bit transform refuses it.
  uint8_t in[4] = {}, out[4] = {};
  // Any refusal counts as 16-bit, so the handle must be a valid transform. Four bytes each way are
  // enough for one pixel of up to four channels.
  if (PX2TranslateColors8(handle_, in, 1, out)) return 8;
  // The refused probe is an answer, not a failure, so its error must not linger for a later
  // message.
  PX2ResetErrorCode();
  return 16;
}

// Matches the whole text exactly: "relative" and "1" both give 1, while "Relative" and "01" are
// refused.
int32_t ParseIntent(const std::string& text) {
  static const char* const kNames[] = {"perceptual", "relative", "saturation", "absolute"};
  for (int32_t i = 0; i < 4; ++i)
    if (text == kNames[i] || text == std::to_string(i)) return i;
  FailUsage("unknown intent '" + text + "': perceptual, relative, saturation or absolute (0 to 3)");
}

const char* IntentName(int32_t intent) {
  switch (intent) {
    case 0:
      return "perceptual";
    case 1:
      return "relative colorimetric";
    case 2:
      return "saturation";
    case 3:
      return "absolute colorimetric";
  }
  return "?";
}

// Call it once per failure and keep the text: reading clears the code, so a second call would say
// "no reason given".
std::string EngineReason() {
  const uint32_t code = PX2GetLastError();
  PX2ResetErrorCode();
  const char* text = nullptr;
  switch (code) {
    case 0:
      text = "no reason given";
      break;
    case 1:
      text = "out of memory";
      break;
    case 3:
      text = "no such file";
      break;
    case 4:
      text = "a file cannot be opened, created or renamed";
      break;
    case 5:
      text = "the data are short or malformed";
      break;
    case 11:
      text = "refused: an argument or a combination of colour spaces it does not convert";
      break;
    case 12:
      text = "a profile offers nothing usable for this conversion";
      break;
    default:
      text = "unknown error";
      break;
  }
  return std::string(text) + " (error " + std::to_string(code) + ")";
}

// An empty result means usable. Lattice tags are tried first and one readable tag of the three is
// enough; failing that, the complete matrix/TRC set is required. Tags present with another type
// are collected for the message.
std::string MissingModel(const IccFile& p, bool to_pcs) {
  const char* const lut_tags[3] = {to_pcs ? "A2B0" : "B2A0", to_pcs ? "A2B1" : "B2A1",
                                   to_pcs ? "A2B2" : "B2A2"};
  std::string foreign;  // lattice tags of a type the library does not read
  for (const char* name : lut_tags) {
    const IccTag* t = p.Find(SigOf(name));
    if (t == nullptr) continue;
    // The two older lattice types serve both directions, while the newer ones are tied to one: mAB
    // towards the PCS, mBA away from it.
    if (t->type == Sig("mft1") || t->type == Sig("mft2") ||
        t->type == Sig(to_pcs ? "mAB " : "mBA ")) {
      return {};
    }
    foreign += std::string(foreign.empty() ? "" : ", ") + name + " is '" + SigText(t->type) + "'";
  }
  // The matrix/TRC model: three colorants and three curves, over an XYZ connection space.
  static const char* const kShaper[6][2] = {{"rXYZ", "XYZ "}, {"gXYZ", "XYZ "}, {"bXYZ", "XYZ "},
                                            {"rTRC", "curv"}, {"gTRC", "curv"}, {"bTRC", "curv"}};
  // With an RGB profile over Lab this starts out false, so even six good colorant and curve tags
  // do not make it usable.
  bool shaper = p.header.pcs == Sig("XYZ ") || p.header.pcs == p.header.color_space;
  bool any_shaper_tag = false;
  for (const auto& s : kShaper) {
    const IccTag* t = p.Find(SigOf(s[0]));
    if (t != nullptr) any_shaper_tag = true;
    // A parametric curve is accepted where the table asks for "curv"; the leading 'c' picks out
    // the curve rows, so a colorant of type para still fails.
    const bool para = s[1][0] == 'c' && t != nullptr && t->type == Sig("para");
    if (t == nullptr || (t->type != SigOf(s[1]) && !para)) {
      if (t != nullptr)
        foreign +=
            std::string(foreign.empty() ? "" : ", ") + s[0] + " is '" + SigText(t->type) + "'";
      // The loop goes on after a miss, so the message can list every tag of a wrong type.
      shaper = false;
    }
  }
  // The direction is not consulted, since the same matrix and curves are used forwards or
  // inverted.
  if (shaper) return {};
  std::string why =
      std::string("no model novra reads ") +
      (to_pcs ? "from device to PCS" : "from PCS to device") + ": no " + lut_tags[0] + "/" +
      lut_tags[1] + "/" + lut_tags[2] + " of type mft1, mft2, mAB or mBA" +
      (any_shaper_tag ? " and an incomplete matrix/TRC set" : " and no matrix/TRC tags");
  if (!foreign.empty()) why += " (" + foreign + ")";
  return why;
}

// On false `*model` is left unset, so callers must not read it.
bool ModelOfSpace(uint32_t space, ColorModel* model) {
  switch (space) {
    case Sig("RGB "):
      *model = ColorModel::kRgb;
      return true;
    case Sig("CMYK"):
      *model = ColorModel::kCmyk;
      return true;
    case Sig("Lab "):
      *model = ColorModel::kLab;
      return true;
    default:
      return false;
  }
}

namespace {

// A profile whose colour space no image of the tool holds.
[[noreturn]] void FailSpace(const Profile& p) {
  const std::string space = SigText(p.color_space());
  Fail(p.name() + ": a " + space + " profile (" + p.Summary() +
       "); novra converts RGB, CMYK and Lab images");
}

}  // namespace

void CheckSourceProfile(const Profile& p, ColorModel model, const std::string& image_name) {
  ColorModel profile_model;
  if (!ModelOfSpace(p.color_space(), &profile_model)) FailSpace(p);
  if (profile_model != model) {
    Fail(image_name + " holds " + ModelName(model) + " pixels, but " + p.name() + " is a " +
         SigText(p.color_space()) + " profile (" + p.Summary() + ")");
  }
  // Builtins carry no tags, and MissingModel would reject each of them.
  if (p.builtin()) return;
  if (p.IsLink()) {
    // In a device link the PCS field of the header holds the output space, so it must be one an
    // image can have.
    ColorModel out;
    if (!ModelOfSpace(p.pcs(), &out)) {
      Fail(p.name() + ": a device link to " + SigText(p.pcs()) + " (" + p.Summary() +
           "); novra writes RGB, CMYK and Lab images");
    }
    if (!MissingModel(p.icc(), true).empty()) {
      Fail(p.name() + ": a device link without an A2B0 of type mft1, mft2 or mAB (" + p.Summary() +
           ")");
    }
    return;
  }
  // As a source the profile is read from device to PCS; the destination check asks for the
  // opposite direction.
  const std::string missing = MissingModel(p.icc(), true);
  if (!missing.empty()) Fail(p.name() + ": cannot be the source profile: " + missing);
}

void CheckDestinationProfile(const Profile& p) {
  // Tested first because a link's colour space describes its input side, so an RGB link would
  // otherwise pass the space test.
  if (p.IsLink()) {
    Fail(p.name() + ": a device link (" + p.Summary() +
         ") cannot be the output profile; give it alone with -i");
  }
  ColorModel model;
  if (!ModelOfSpace(p.color_space(), &model)) FailSpace(p);
  if (p.builtin()) return;
  const std::string missing = MissingModel(p.icc(), false);
  if (!missing.empty()) Fail(p.name() + ": cannot be the output profile: " + missing);
}

void CheckProofProfile(const Profile& p) {
  if (p.IsLink()) Fail(p.name() + ": a device link (" + p.Summary() + ") cannot be a proof");
  ColorModel model;
  if (!ModelOfSpace(p.color_space(), &model)) FailSpace(p);
  if (p.builtin()) return;
  // A proof is entered from the PCS and left back to it, so both directions are needed: a profile
  // with only A2B lattices fails on the first pass.
  for (bool to_pcs : {false, true}) {
    const std::string missing = MissingModel(p.icc(), to_pcs);
    if (!missing.empty()) Fail(p.name() + ": cannot be the proof profile: " + missing);
  }
}

// The handles are only borrowed and the profiles stay with the caller. `names` strings the chain
// together in order, such as "a.icc -> b.icc", so a failure shows every step.
Transform BuildTransform(const std::vector<const Profile*>& profiles,
                         const std::vector<int32_t>& intents, int32_t type) {
  std::vector<ProfileHandle> handles;
  std::string names;
  for (const Profile* p : profiles) {
    handles.push_back(p->handle());
    names += std::string(names.empty() ? "" : " -> ") + p->name();
  }
  PX2ResetErrorCode();
  PX2Handle h =
      PX2CreateTransform(handles.data(), static_cast<uint32_t>(handles.size()), intents.data(),
                         static_cast<int32_t>(intents.size()), nullptr, 0, type);
  if (h == nullptr) Fail("cannot build a transform " + names + ": " + EngineReason());
  return Transform(h);
}

// The file says nothing here about sample depth; the caller asks SampleDepth before choosing how
// to feed pixels.
Transform LoadTransform(const std::string& path) {
  PX2ResetErrorCode();
  PX2Handle h = PX2LoadTransform(PX2_MODE_FILE, path.c_str());
  if (h == nullptr) Fail(path + ": cannot load the transform: " + EngineReason());
  return Transform(h);
}

}  // namespace novra_tool
