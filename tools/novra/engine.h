// The library seen from the tool: profiles and transforms owned by small RAII holders, the
// engine's error codes told in words, and the checks that say why a profile cannot serve a role
// before the engine is asked.
#ifndef NOVRA_TOOLS_NOVRA_ENGINE_H_
#define NOVRA_TOOLS_NOVRA_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "novra/px2.h"
#include "tools/novra/icc_file.h"
#include "tools/novra/image.h"

namespace novra_tool {

// A profile given on the command line ("PATH" or "builtin:NAME") or embedded in an image.
class Profile {
 public:
  Profile() = default;
  ~Profile();
  Profile(Profile&& other) noexcept;
  Profile& operator=(Profile&& other) noexcept;

  static Profile FromArgument(const std::string& argument);
  static Profile FromEmbedded(std::vector<uint8_t> bytes, const std::string& image_name);

  ProfileHandle handle() const { return handle_; }
  const std::string& name() const { return name_; }
  bool builtin() const { return builtin_; }
  // The header and tags (for a builtin profile, a header with its class and spaces only).
  const IccFile& icc() const { return icc_; }
  uint32_t color_space() const { return icc_.header.color_space; }
  uint32_t pcs() const { return icc_.header.pcs; }
  bool IsLink() const { return icc_.IsLink(); }
  std::string Summary() const { return icc_.Summary(); }

 private:
  void Open(uint32_t builtin_id);
  ProfileHandle handle_ = nullptr;
  std::string name_;
  bool builtin_ = false;
  IccFile icc_;  // its bytes stay alive as long as the library borrows them
};

class Transform {
 public:
  Transform() = default;
  explicit Transform(PX2Handle h) : handle_(h) {}
  ~Transform();
  Transform(Transform&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Transform& operator=(Transform&& other) noexcept;

  PX2Handle handle() const { return handle_; }
  int input_channels() const { return PX2GetInputChannels(handle_); }
  int output_channels() const { return PX2GetOutputChannels(handle_); }
  uint32_t input_space() const { return PX2GetInputColorSpace(handle_); }
  uint32_t output_space() const { return PX2GetOutputColorSpace(handle_); }
  // 8 or 16: which translation call the transform serves, asked of the library with one pixel.
  int SampleDepth() const;

 private:
  PX2Handle handle_ = nullptr;
};

// Rendering intent by name or number: perceptual (0), relative (1), saturation (2), absolute (3).
int32_t ParseIntent(const std::string& text);
const char* IntentName(int32_t intent);

// The engine's last error in words, then cleared so the next failure is reported on its own.
std::string EngineReason();

// Empty when `p` has a model the library reads in that direction (device to PCS or back);
// otherwise the reason, naming what the profile does hold.
std::string MissingModel(const IccFile& p, bool to_pcs);

// Builds through PX2CreateTransform; fails with the profiles' names and the engine's reason.
Transform BuildTransform(const std::vector<const Profile*>& profiles,
                         const std::vector<int32_t>& intents, int32_t type);

// The image model whose pixels a profile's colour space describes; false for spaces the tool
// does not read or write (grey, XYZ, n-colour).
bool ModelOfSpace(uint32_t space, ColorModel* model);

// Fails unless `p` can be used at that end of a conversion of `model` pixels: the right colour
// space, a class that fits, and a model the library reads in that direction.
void CheckSourceProfile(const Profile& p, ColorModel model, const std::string& image_name);
void CheckDestinationProfile(const Profile& p);
void CheckProofProfile(const Profile& p);

// Loads a transform file written by the library.
Transform LoadTransform(const std::string& path);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_ENGINE_H_
