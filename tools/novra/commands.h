// The subcommands of `novra`, each given its parsed options by main and returning the exit code;
// failures travel as `Failure` to main, which prints them.
#ifndef NOVRA_TOOLS_NOVRA_COMMANDS_H_
#define NOVRA_TOOLS_NOVRA_COMMANDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/novra/profile_chain.h"

namespace novra_tool {

struct ConvertOptions {
  // IN OUT; or, with --output-dir, the inputs, each written into that folder under its own name
  // with the extension of --format (default: the input's).
  std::vector<std::string> files;
  std::string output_dir, format;
  std::string input, output;  // the image at hand
  ProfileOptions profiles;    // -i serves an image without a profile of its own
  std::string transform_file, save_transform;
  int depth = 0;  // 0: the input's depth
  // The output profile goes into the output unless --no-embed; --embed only makes the wish
  // explicit (and a builtin profile that cannot be embedded then earns a warning).
  bool embed = false, no_embed = false;
  bool ignore_embedded = false, verbose = false;
  bool progress = false;  // a percentage on stderr (on a terminal it shows by itself after 1 s)
  int threads = 0;        // 0: as many as the machine offers, up to 8
  bool precise = false;   // a 16-bit transform whatever the depths at both ends
  int quality = 92;       // JPEG output
  std::string compression = "input";  // TIFF output: input, none, lzw, deflate or zstd
  uint64_t max_pixels = 1000000000;   // 0: no bound
};
int RunConvert(const ConvertOptions& options);

struct InfoOptions {
  std::string profile;
};
int RunInfo(const InfoOptions& options);

struct ValuesOptions {
  ProfileOptions profiles;  // no --proof
  int depth = 8;            // device values as integers of 8 or 16 bits
  bool percent = false;     // device values as percentages instead
  int bits = 16;            // the transform's samples: 16, or 8 for the library's 8-bit path
};
int RunValues(const ValuesOptions& options);

struct LinkOptions {
  ProfileOptions profiles;
  std::string output;
  std::string lut = "mft2";
};
int RunLink(const LinkOptions& options);

struct HwTableOptions {
  ProfileOptions profiles;
  std::string output;
  bool widen = false;
};
int RunHwTable(const HwTableOptions& options);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_COMMANDS_H_
