// Profiles as the tool holds them: opened through the library and owned by a small RAII holder,
// with the checks that say why a profile cannot serve a role before the library is asked.
#ifndef NOVRA_TOOLS_NOVRA_LIBRARY_PROFILE_H_
#define NOVRA_TOOLS_NOVRA_LIBRARY_PROFILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "novra/px2.h"
#include "tools/novra/icc_file.h"
#include "tools/novra/image.h"
#include "tools/novra/library_error.h"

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
  // Bytes the tool made itself, under the name errors should show.
  static Profile FromMade(std::vector<uint8_t> bytes, std::string name);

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

// Empty when `p` has a model the library reads in that direction (device to PCS or back);
// otherwise the reason, naming what the profile does hold.
std::string MissingModel(const IccFile& p, bool to_pcs);

// When no model the library reads is there in that direction but model tags are, with types it
// does not read: those tags and types ("rTRC is 'para', ..."); otherwise empty. Such a profile is
// unsupported rather than malformed.
std::string UnreadableModelTypes(const IccFile& p, bool to_pcs);

// The image model whose pixels a profile's colour space describes; false for spaces the tool
// does not read or write (grey, XYZ, n-colour).
bool ModelOfSpace(uint32_t space, ColorModel* model);

// Fails unless `p` can be used at that end of a conversion of `model` pixels: the right colour
// space, a class that fits, and a model the library reads in that direction.
void CheckSourceProfile(const Profile& p, ColorModel model, const std::string& image_name);
void CheckDestinationProfile(const Profile& p);
void CheckProofProfile(const Profile& p);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_LIBRARY_PROFILE_H_
