// The profiles of one conversion in order: a source, an optional proofing device, an output,
// or a device link alone; checked for their roles and turned into one transform.
#ifndef NOVRA_TOOLS_NOVRA_PROFILE_CHAIN_H_
#define NOVRA_TOOLS_NOVRA_PROFILE_CHAIN_H_

#include <string>
#include <vector>

#include "tools/novra/library_transform.h"
#include "tools/novra/image.h"

namespace novra_tool {

struct ProfileChain {
  Profile source, proof, output;
  ColorModel source_model = ColorModel::kRgb;
  ColorModel output_model = ColorModel::kRgb;
  int32_t intent = 0;

  // The profile whose device values come out (the output, or the device link).
  const Profile& Last() const { return source.IsLink() ? source : output; }
  Transform Build(int32_t type) const;
};

// Opens and checks the chain. `source` is already open (from a file, a builtin, an embedded
// profile); `image_model`, when given, is what the source must describe; an empty argument
// leaves that profile out. A device link is used alone; otherwise the output profile is required.
void MakeChain(ProfileChain* chain, Profile source, const ColorModel* image_model,
               const std::string& image_name, const std::string& output_arg,
               const std::string& proof_arg, int32_t intent);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_PROFILE_CHAIN_H_
