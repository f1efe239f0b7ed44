/*
 * Makes, owns and describes the library's colour transforms, and turns the command line's words
 * for intents and junction connections into the library's values and back. BuildTransform and
 * LoadTransform follow one path: clear the library's error code, make the call, then either fail
 * with the library's reason or hand the handle to a Transform, which deletes it. A loaded
 * transform also keeps the four-byte signature its file began with, and Describe prefers that to
 * probing the library. The code after Fail and FailUsage relies on their not returning.
 */
#include "tools/novra/library_transform.h"

#include <cstdio>
#include <cstring>

#include "tools/novra/failure.h"

namespace novra_tool {

Transform::~Transform() {
  // A default-made or moved-from Transform holds null and has nothing to delete.
  if (handle_ != nullptr) PX2DeleteTransform(handle_);
}

Transform& Transform::operator=(Transform&& other) noexcept {
  if (this != &other) {
    // The handle held so far goes first, or it would leak. The self-check above matters here:
    // without it, a self-move would delete the handle and then lose it.
    if (handle_ != nullptr) PX2DeleteTransform(handle_);
    handle_ = other.handle_;
    signature_ = other.signature_;
    // Leaves one owner, so the handle is deleted once.
    other.handle_ = nullptr;
  }
  return *this;
}

int Transform::SampleDepth() const {
  // One pixel of zeros through the 8-bit call: a 16-bit transform refuses it.
  uint8_t in[4] = {}, out[4] = {};
  if (PX2TranslateColors8(handle_, in, 1, out)) return 8;
  // A refusal is an expected answer here, so its error code is cleared before a later call's
  // reason is read.
  PX2ResetErrorCode();
  return 16;
}

// Three steps: a known colour model gives its name, GRAY is worded by hand, and anything else
// shows its signature as text.
std::string SpaceWords(uint32_t space) {
  ColorModel m;
  if (ModelOfSpace(space, &m)) return ModelName(m);
  if (space == Sig("GRAY")) return "grey";
  return SigText(space);
}

std::string Transform::Describe() const {
  const char* kind = nullptr;
  switch (signature_) {
    case Sig("wl08"):
      kind = "an 8-bit lattice";
      break;
    case Sig("wl16"):
      kind = "a 16-bit lattice";
      break;
    case Sig("wm08"):
      kind = "an 8-bit matrix-shaper";
      break;
    case Sig("wm16"):
      kind = "a 16-bit matrix-shaper";
      break;
    default:
      // A transform made by BuildTransform has signature 0 and lands here, where one pixel is
      // translated to learn the depth.
      kind = SampleDepth() == 8 ? "an 8-bit transform" : "a 16-bit transform";
      break;
  }
  return std::string(kind) + ", " + SpaceWords(input_space()) + " to " + SpaceWords(output_space());
}

// The index in the table is the intent's value, so the order of the names matters. "relative" and
// "1" both give 1; the match is exact, so "Relative" and "01" are usage failures.
int32_t ParseIntent(const std::string& text) {
  static const char* const kNames[] = {"perceptual", "relative", "saturation", "absolute"};
  for (int32_t i = 0; i < 4; ++i)
    if (text == kNames[i] || text == std::to_string(i)) return i;
  FailUsage("unknown intent '" + text + "': perceptual, relative, saturation or absolute (0 to 3)");
}

// These longer names are for display: ParseIntent takes "relative", not "relative colorimetric".
// An unlisted value gives "?".
const char* IntentName(int32_t intent) {
  switch (intent) {
    case PX2_INTENT_PERCEPTUAL:
      return "perceptual";
    case PX2_INTENT_RELATIVE_COLORIMETRIC:
      return "relative colorimetric";
    case PX2_INTENT_SATURATION:
      return "saturation";
    case PX2_INTENT_ABSOLUTE_COLORIMETRIC:
      return "absolute colorimetric";
  }
  return "?";
}

namespace {

struct Connection {
  const char* name;
  uint32_t option;
};

// Read in both directions, by ParseConnections and ConnectionName; a word added here must also go
// into the usage message below.
constexpr Connection kConnections[] = {
    {"auto", PX2_CONNECT_AUTOMATIC},    {"none", PX2_CONNECT_NONE},
    {"media", PX2_CONNECT_MEDIA_WHITE}, {"cone", PX2_CONNECT_PERCEPTUAL_CONE},
    {"bradford", PX2_CONNECT_BRADFORD}, {"vonkries", PX2_CONNECT_VON_KRIES},
};

}  // namespace

std::vector<uint32_t> ParseConnections(const std::string& text) {
  std::vector<uint32_t> options;
  size_t start = 0;
  // For "media,none" the first pass finds the comma at 5, takes "media" and restarts at 6; the
  // second finds no comma, takes "none" and returns two options. Empty text or a trailing comma
  // gives an empty word, which fails, and spaces are not trimmed.
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string word =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const Connection* found = nullptr;
    for (const Connection& c : kConnections)
      if (word == c.name) found = &c;
    if (found == nullptr) {
      FailUsage("--connection: unknown '" + word +
                "': auto, none, media, cone, bradford or vonkries, one for every junction or "
                "one per junction separated by commas");
    }
    options.push_back(found->option);
    if (comma == std::string::npos) return options;
    start = comma + 1;
  }
}

const char* ConnectionName(uint32_t option) {
  for (const Connection& c : kConnections)
    if (c.option == option) return c.name;
  return "?";
}

Transform BuildTransform(const std::vector<const Profile*>& profiles,
                         const std::vector<int32_t>& intents,
                         const std::vector<uint32_t>& connections, const PX2PrintOptions& print,
                         int32_t type) {
  std::vector<ProfileHandle> handles;
  std::string names;
  for (const Profile* p : profiles) {
    handles.push_back(p->handle());
    // Joins the names for the failure message, as in "a -> b -> c".
    names += std::string(names.empty() ? "" : " -> ") + p->name();
  }
  PX2ResetErrorCode();
  PX2Handle h = PX2CreatePrintTransform(handles.data(), static_cast<uint32_t>(handles.size()),
                                        intents.data(), static_cast<int32_t>(intents.size()),
                                        connections.empty() ? nullptr : connections.data(),
                                        static_cast<int32_t>(connections.size()), type, &print);
  if (h == nullptr) Fail("cannot build a transform " + names + ": " + LibraryReason());
  return Transform(h);
}

Transform LoadTransform(const std::string& path) {
  // What the file is, from its first bytes: the library would take any of them for a damaged
  // transform file, or load a hardware table's header as if it were a record's.
  uint8_t head[128] = {};
  // Stays 0 when the file cannot be opened; the checks below then pass it by, and the library's
  // own attempt supplies the reason.
  size_t got = 0;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  }
  // Reads four bytes, highest first, whatever the machine's byte order: "wl08" gives 0x776C3038.
  // Callers check `got` before trusting the result.
  auto be32 = [&head](size_t at) {
    return (uint32_t(head[at]) << 24) | (uint32_t(head[at + 1]) << 16) |
           (uint32_t(head[at + 2]) << 8) | uint32_t(head[at + 3]);
  };
  const uint32_t signature = got >= 4 ? be32(0) : 0;
  if (signature == Sig("HLUT")) {
    Fail(path +
         ": a hardware table (the printer's 8-bit colour table, written by novra hwtable), "
         "not a transform file; only the printer's colour hardware reads it. Convert with "
         "the profiles it was made from (-i, -o) or a transform saved with "
         "--save-transform");
  }
  // An ICC header has "acsp" at byte 36 and the profile's class at byte 12, so 40 bytes cover
  // both. A device link is told apart first because its advice differs.
  if (got >= 40 && be32(36) == Sig("acsp")) {
    if (be32(12) == Sig("link")) {
      Fail(path +
           ": a device link profile, not a transform file; give it with -i (novra convert "
           "IN OUT -i " +
           path + ")");
    }
    Fail(path + ": an ICC profile (class " + ClassText(be32(12)) +
         "), not a transform file; give it with -i or -o");
  }
  const bool known = signature == Sig("wl08") || signature == Sig("wl16") ||
                     signature == Sig("wm08") || signature == Sig("wm16");
  // A file shorter than four bytes has no signature to quote, so it is left to the library to
  // refuse.
  if (got >= 4 && !known) {
    Fail(path + ": not a transform file (it begins with " + SigText(signature) +
         "; a transform file begins with wl08, wl16, wm08 or wm16)");
  }
  PX2ResetErrorCode();
  PX2Handle h = PX2LoadTransform(PX2_MODE_FILE, path.c_str());
  if (h == nullptr) Fail(path + ": cannot load the transform: " + LibraryReason());
  // The signature lets Describe name the kind without a probe.
  return Transform(h, signature);
}

}  // namespace novra_tool
