/*
 * Turns command-line words into the library's intents and connection options, and keeps transform
 * handles in an owner that deletes them. ParseIntent and ParseConnections yield values of the
 * types BuildTransform takes, while LoadTransform gets its handle from a saved file. Both clear
 * the library's error state before their call, so the reason in a failure message belongs to that
 * call.
 */
#include "tools/novra/library_transform.h"

#include "tools/novra/failure.h"

namespace novra_tool {

Transform::~Transform() {
  if (handle_ != nullptr) PX2DeleteTransform(handle_);
}

// Deletes the handle held so far before taking the other's, then empties the other so that its
// destructor has nothing to delete. Without the self check, assigning to itself would destroy the
// transform and leave null.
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
  if (PX2TranslateColors8(handle_, in, 1, out)) return 8;
  // The refused probe is an expected outcome, so its error is cleared and cannot surface as the
  // reason of a later failure.
  PX2ResetErrorCode();
  return 16;
}

int32_t ParseIntent(const std::string& text) {
  static const char* const kNames[] = {"perceptual", "relative", "saturation", "absolute"};
  // The index is the result, so the names must stay in the numeric order of the intents:
  // "saturation" and "2" both give 2. The match is exact, so "Saturation" and "02" are refused.
  for (int32_t i = 0; i < 4; ++i)
    if (text == kNames[i] || text == std::to_string(i)) return i;
  FailUsage("unknown intent '" + text + "': perceptual, relative, saturation or absolute (0 to 3)");
}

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

// Read in both directions, so names and options must each be unique. The usage message in
// ParseConnections spells the names out again and has to change with this table.
constexpr Connection kConnections[] = {
    {"auto", PX2_CONNECT_AUTOMATIC},    {"none", PX2_CONNECT_NONE},
    {"media", PX2_CONNECT_MEDIA_WHITE}, {"cone", PX2_CONNECT_PERCEPTUAL_CONE},
    {"bradford", PX2_CONNECT_BRADFORD}, {"vonkries", PX2_CONNECT_VON_KRIES},
};

}  // namespace

std::vector<uint32_t> ParseConnections(const std::string& text) {
  std::vector<uint32_t> options;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // For "media,none" the first comma is at 5, giving "media"; the next word starts at 6 and runs
    // to the end. Empty text or a trailing comma gives an empty word, which matches no name and
    // fails.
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
                         const std::vector<uint32_t>& connections, int32_t type) {
  std::vector<ProfileHandle> handles;
  std::string names;
  for (const Profile* p : profiles) {
    handles.push_back(p->handle());
    // Joins the names in chain order for the failure message: A and B become "A -> B".
    names += std::string(names.empty() ? "" : " -> ") + p->name();
  }
  PX2ResetErrorCode();
  PX2Handle h = PX2CreateTransform(handles.data(), static_cast<uint32_t>(handles.size()),
                                   intents.data(), static_cast<int32_t>(intents.size()),
                                   connections.empty() ? nullptr : connections.data(),
                                   static_cast<int32_t>(connections.size()), type);
  if (h == nullptr) Fail("cannot build a transform " + names + ": " + LibraryReason());
  return Transform(h);
}

Transform LoadTransform(const std::string& path) {
  PX2ResetErrorCode();
  PX2Handle h = PX2LoadTransform(PX2_MODE_FILE, path.c_str());
  if (h == nullptr) Fail(path + ": cannot load the transform: " + LibraryReason());
  return Transform(h);
}

}  // namespace novra_tool
