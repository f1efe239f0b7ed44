// The profiles of one conversion in order: a source, an optional proofing device, an output,
// or a device link alone; checked for their roles and turned into one transform.
#ifndef NOVRA_TOOLS_NOVRA_PROFILE_CHAIN_H_
#define NOVRA_TOOLS_NOVRA_PROFILE_CHAIN_H_

#include <string>
#include <vector>

#include "tools/novra/image.h"
#include "tools/novra/library_transform.h"

namespace novra_tool {

// The profiles of a conversion and how they meet, as -i, -o, --proof, -t, --connection and the
// print options give them in every command that converts; a command without --proof leaves it
// empty.
struct ProfileOptions {
  std::string in_profile, out_profile, proof;
  std::string intent = "perceptual";
  std::string connection = "auto";
  bool bpc = false;            // black-point compensation at every junction
  std::string preserve_black;  // empty, "k-only" or "k-plane"
  int ink_limit = 0;           // percent; 0 when not given
};

// The print options of the command line, all but the junctions of --bpc, which depend on the
// chain (ProfileChain::Build sets them). Fails (usage) on an ink limit outside 100 to 400.
PX2PrintOptions ParsePrintOptions(const ProfileOptions& p);

// The arguments among `arguments` that name files (neither empty nor builtin:), in order: what
// an output must not overwrite.
std::vector<std::string> FilesNamed(const std::vector<std::string>& arguments);

struct ProfileChain {
  Profile source, proof, output;
  ColorModel source_model = ColorModel::kRgb;
  ColorModel output_model = ColorModel::kRgb;
  int32_t intent = 0;
  // Set before MakeChain. How the media whites meet: one option for every junction or one per
  // junction (empty: the library's automatic choice); and whether a profile of the XYZ
  // connection space may stand at either end (for values, which need no image to hold them).
  std::vector<uint32_t> connections;
  bool xyz_ends = false;
  // Set before MakeChain: black-point compensation at every junction, and the other print options
  // (their bpcJunctions unused: Build gives every junction the compensation when `bpc` asks).
  bool bpc = false;
  PX2PrintOptions print = PX2PrintOptions{sizeof(PX2PrintOptions), 0, PX2_PRESERVE_NONE, 0};

  // The profile whose device values come out (the output, or the device link).
  const Profile& Last() const { return source.IsLink() ? source : output; }
  // Where two profiles meet: none for a device link alone, two with a proof, else one.
  size_t Junctions() const;
  Transform Build(int32_t type) const;
};

// Opens and checks the chain. `source` is already open (from a file, a builtin, an embedded
// profile); `image_model`, when given, is what the source must describe; an empty argument
// leaves that profile out. A device link is used alone; otherwise the output profile is required.
// A list of connections must have one entry per junction; --bpc needs a junction, black
// preservation CMYK at both ends and an ink limit a CMYK output.
void MakeChain(ProfileChain* chain, Profile source, const ColorModel* image_model,
               const std::string& image_name, const std::string& output_arg,
               const std::string& proof_arg, int32_t intent);

// The chain of a command whose profiles are all arguments (values, link, hwtable): the intent,
// then the connections parsed, then the profiles opened and checked, -i's values named
// `source_name` in messages.
ProfileChain ChainOfArguments(const ProfileOptions& p, const std::string& source_name,
                              bool xyz_ends);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_PROFILE_CHAIN_H_
