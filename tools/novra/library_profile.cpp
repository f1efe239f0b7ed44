/*
 * Opens profiles through the library from a file, a builtin name or bytes in memory, and tells why
 * one cannot serve as source, destination or proof. The factories fill in the name and the ICC
 * data and then call Open, which lends the bytes to the library, so handle and bytes must live and
 * move together. The role checks look at the colour space and, through ScanModel, at the tags, and
 * leave by Fail with the reason.
 */
#include "tools/novra/library_profile.h"

#include <cstdlib>
#include <cstring>

#include "tools/novra/failure.h"

namespace novra_tool {
namespace {

struct Builtin {
  const char* name;
  uint32_t id;
  uint32_t space;
  const char* what;
};

// The library's standard profiles under the names people use for them.
constexpr Builtin kBuiltins[] = {
    {"srgb", PX2_STD_SRGB, Sig("RGB "), "sRGB"},
    {"lab", PX2_STD_LAB, Sig("Lab "), "CIE Lab (D50)"},
    {"xyz", PX2_STD_XYZ, Sig("XYZ "), "CIE XYZ (D50)"},
};

}  // namespace

Profile::~Profile() {
  if (handle_ != nullptr) PX2CloseProfile(handle_);
}

// The library still points into icc_.bytes, so the move has to hand over that buffer, not copy it.
// The source gives up its handle, or both destructors would close it.
Profile::Profile(Profile&& other) noexcept
    : handle_(other.handle_),
      name_(std::move(other.name_)),
      builtin_(other.builtin_),
      icc_(std::move(other.icc_)) {
  other.handle_ = nullptr;
}

Profile& Profile::operator=(Profile&& other) noexcept {
  if (this != &other) {
    // Closed before icc_ is replaced, since the old handle still borrows the old bytes.
    if (handle_ != nullptr) PX2CloseProfile(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
    name_ = std::move(other.name_);
    builtin_ = other.builtin_;
    icc_ = std::move(other.icc_);
  }
  return *this;
}

// name_, builtin_ and icc_ must be set before this call. builtin_id has no effect for a profile
// held as bytes, so those callers pass 0.
void Profile::Open(uint32_t builtin_id) {
  PX2ResetErrorCode();
  if (builtin_) {
    handle_ = PX2CreateStandardProfile(builtin_id);
  } else {
    // The library borrows the bytes for the profile's life; they live in `icc_`.
    handle_ = PX2OpenICCProfile(PX2_MODE_MEMORY, icc_.bytes.data(),
                                static_cast<uint32_t>(icc_.bytes.size()));
  }
  if (handle_ == nullptr) Fail(name_ + ": the library cannot open it: " + LibraryReason());
}

Profile Profile::FromArgument(const std::string& argument) {
  Profile p;
  p.name_ = argument;
  // "builtin:lab" gives the key "lab" after the 8-character prefix. A file whose name starts like
  // that can be reached as "./builtin:lab".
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
    // No file stands behind a builtin, so the header fields the checks read are filled in by hand,
    // while bytes and tags keep their defaults.
    p.icc_.header.device_class = Sig("mntr");
    p.icc_.header.color_space = found->space;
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
  return FromMade(std::move(bytes), "the profile embedded in " + image_name);
}

Profile Profile::FromMade(std::vector<uint8_t> bytes, std::string name) {
  Profile p;
  p.name_ = std::move(name);
  p.icc_ = ParseIcc(p.name_, std::move(bytes));
  p.Open(0);
  return p;
}

namespace {

// What a profile holds for one direction: whether a model the library reads is there, whether
// any matrix/TRC tag is, and the model tags present with a type the library does not read.
struct ModelScan {
  bool readable = false;
  bool any_shaper_tag = false;
  // Can be filled although `readable` is true, for example by an A2B0 of another type beside a
  // complete matrix/TRC set, so test `readable` first.
  std::string foreign;
};

ModelScan ScanModel(const IccFile& p, const char* const (&lut_tags)[3]) {
  ModelScan scan;
  auto add_foreign = [&scan](const char* name, uint32_t type) {
    scan.foreign +=
        std::string(scan.foreign.empty() ? "" : ", ") + name + " is '" + SigText(type) + "'";
  };
  for (const char* name : lut_tags) {
    const IccTag* t = p.Find(SigOf(name));
    if (t == nullptr) continue;
    if (t->type == Sig("mft1") || t->type == Sig("mft2") ||
        t->type == Sig(lut_tags[0][0] == 'A' ? "mAB " : "mBA ")) {
      // One readable table is enough; the matrix/TRC tags are then not looked at, and
      // any_shaper_tag stays false.
      scan.readable = true;
      return scan;
    }
    add_foreign(name, t->type);
  }
  // The matrix/TRC model: three colorants and three curves, over an XYZ connection space.
  static const char* const kShaper[6][2] = {{"rXYZ", "XYZ "}, {"gXYZ", "XYZ "}, {"bXYZ", "XYZ "},
                                            {"rTRC", "curv"}, {"gTRC", "curv"}, {"bTRC", "curv"}};
  // With Lab as its PCS, an RGB profile is ruled out here even if it has the six tags.
  bool shaper = p.header.pcs == Sig("XYZ ") || p.header.pcs == p.header.color_space;
  for (const auto& sh : kShaper) {
    const IccTag* t = p.Find(SigOf(sh[0]));
    if (t != nullptr) scan.any_shaper_tag = true;
    // Tone curves are sampled (`curv`) or parametric (`para`).
    const bool para = sh[1][0] == 'c' && t != nullptr && t->type == Sig("para");
    // A bad tag does not end the loop, so `foreign` names each one of the wrong type; an absent
    // tag just rules the model out.
    if (t == nullptr || (t->type != SigOf(sh[1]) && !para)) {
      if (t != nullptr) add_foreign(sh[0], t->type);
      shaper = false;
    }
  }
  scan.readable = shaper;
  return scan;
}

// A struct around the array, because a function cannot return a plain array.
struct LutTags {
  const char* names[3];
};

LutTags LutTagsOf(bool to_pcs) {
  if (to_pcs) return {{"A2B0", "A2B1", "A2B2"}};
  return {{"B2A0", "B2A1", "B2A2"}};
}

}  // namespace

std::string MissingModel(const IccFile& p, bool to_pcs) {
  const LutTags lut = LutTagsOf(to_pcs);
  const ModelScan scan = ScanModel(p, lut.names);
  if (scan.readable) return {};
  std::string why =
      std::string("no model novra reads ") +
      (to_pcs ? "from device to PCS" : "from PCS to device") + ": no " + lut.names[0] + "/" +
      lut.names[1] + "/" + lut.names[2] + " of type mft1, mft2, mAB or mBA" +
      (scan.any_shaper_tag ? " and an incomplete matrix/TRC set" : " and no matrix/TRC tags");
  if (!scan.foreign.empty()) why += " (" + scan.foreign + ")";
  return why;
}

std::string UnreadableModelTypes(const IccFile& p, bool to_pcs) {
  const LutTags lut = LutTagsOf(to_pcs);
  const ModelScan scan = ScanModel(p, lut.names);
  return scan.readable ? std::string() : scan.foreign;
}

// Leaves *model untouched when it returns false.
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
  // Applies to builtins too, so builtin:xyz is refused here; they skip just the tag checks further
  // down.
  if (!ModelOfSpace(p.color_space(), &profile_model)) FailSpace(p);
  if (profile_model != model) {
    Fail(image_name + " holds " + ModelName(model) + " pixels, but " + p.name() + " is a " +
         SigText(p.color_space()) + " profile (" + p.Summary() + ")");
  }
  if (p.builtin()) return;
  if (p.IsLink()) {
    ColorModel out;
    if (!ModelOfSpace(p.pcs(), &out)) {
      Fail(p.name() + ": a device link to " + SigText(p.pcs()) + " (" + p.Summary() +
           "); novra writes RGB, CMYK and Lab images");
    }
    // A link keeps its table in A2B0, so it is scanned as the device-to-PCS direction, while pcs()
    // names its output space.
    if (!MissingModel(p.icc(), true).empty()) {
      Fail(p.name() + ": a device link without an A2B0 of type mft1, mft2 or mAB (" + p.Summary() +
           ")");
    }
    return;
  }
  const std::string missing = MissingModel(p.icc(), true);
  if (!missing.empty()) Fail(p.name() + ": cannot be the source profile: " + missing);
}

void CheckDestinationProfile(const Profile& p) {
  if (p.IsLink()) {
    Fail(p.name() + ": a device link (" + p.Summary() +
         ") cannot be the output profile; give it alone with -i");
  }
  ColorModel model;
  if (!ModelOfSpace(p.color_space(), &model)) FailSpace(p);
  if (p.builtin()) return;
  // An output profile is entered from the PCS, hence the false.
  const std::string missing = MissingModel(p.icc(), false);
  if (!missing.empty()) Fail(p.name() + ": cannot be the output profile: " + missing);
}

void CheckProofProfile(const Profile& p) {
  if (p.IsLink()) Fail(p.name() + ": a device link (" + p.Summary() + ") cannot be a proof");
  ColorModel model;
  if (!ModelOfSpace(p.color_space(), &model)) FailSpace(p);
  if (p.builtin()) return;
  // A proof takes colours into the device and back out, so both directions must be readable. The
  // way into the device is tested first, and its reason is the one shown when both are missing.
  for (bool to_pcs : {false, true}) {
    const std::string missing = MissingModel(p.icc(), to_pcs);
    if (!missing.empty()) Fail(p.name() + ": cannot be the proof profile: " + missing);
  }
}

}  // namespace novra_tool
