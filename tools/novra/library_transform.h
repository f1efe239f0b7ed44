// Transforms as the tool holds them: built or loaded through the library and owned by a small
// RAII holder, and the rendering intents by name.
#ifndef NOVRA_TOOLS_NOVRA_LIBRARY_TRANSFORM_H_
#define NOVRA_TOOLS_NOVRA_LIBRARY_TRANSFORM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "novra/px2.h"
#include "tools/novra/library_error.h"
#include "tools/novra/library_profile.h"

namespace novra_tool {

class Transform {
 public:
  Transform() = default;
  explicit Transform(PX2Handle h, uint32_t signature = 0) : handle_(h), signature_(signature) {}
  ~Transform();
  Transform(Transform&& other) noexcept : handle_(other.handle_), signature_(other.signature_) {
    other.handle_ = nullptr;
  }
  Transform& operator=(Transform&& other) noexcept;

  PX2Handle handle() const { return handle_; }
  int input_channels() const { return PX2GetInputChannels(handle_); }
  int output_channels() const { return PX2GetOutputChannels(handle_); }
  uint32_t input_space() const { return PX2GetInputColorSpace(handle_); }
  uint32_t output_space() const { return PX2GetOutputColorSpace(handle_); }
  // 8 or 16: which translation call the transform serves, asked of the library with one pixel.
  int SampleDepth() const;
  // In words: "an 8-bit lattice, RGB to CMYK" for a loaded file, whose record names its kind;
  // "an 8-bit transform, RGB to CMYK" for one built here.
  std::string Describe() const;

 private:
  PX2Handle handle_ = nullptr;
  uint32_t signature_ = 0;  // the stored record's kind signature, when loaded from a file
};

// Rendering intent by name or number: perceptual (0), relative (1), saturation (2), absolute (3).
int32_t ParseIntent(const std::string& text);
const char* IntentName(int32_t intent);

// How the media whites meet at a junction of two profiles, by name: "auto", "none", "media",
// "cone", "bradford", "vonkries", or a comma-separated list of them, one per junction in order.
// Fails (usage) naming the word it does not know.
std::vector<uint32_t> ParseConnections(const std::string& text);
const char* ConnectionName(uint32_t option);

// Builds through PX2CreatePrintTransform; fails with the profiles' names and the library's
// reason. `connections` holds one option for every junction, one per junction, or none (the
// library's automatic choice everywhere); any other count is the caller's error. Print options
// that ask for nothing give the transform PX2CreateTransform would.
Transform BuildTransform(const std::vector<const Profile*>& profiles,
                         const std::vector<int32_t>& intents,
                         const std::vector<uint32_t>& connections, const PX2PrintOptions& print,
                         int32_t type);

// Loads a transform file written by the library. A file of another kind is named for what it is
// before the library is asked: a device link (to be given with -i), another ICC profile, a
// hardware table (which only the printer's hardware reads).
Transform LoadTransform(const std::string& path);

// A colour space in words: "RGB", "CMYK", "Lab", "grey", else its signature.
std::string SpaceWords(uint32_t space);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_LIBRARY_TRANSFORM_H_
