// novra: colour conversion of images and values from the command line, through the library's
// exports. Exit codes: 0 success, 1 a run that failed, 2 a command line that cannot run.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <vector>

#include "novra/px2.h"
#include "tools/novra/commands.h"
#include "tools/novra/failure.h"

namespace {

// The tool's own version (the package's), then the version record of the library it runs on.
std::string VersionText() {
  PX2Version v;
  PX2GetVersion(&v);
  char text[128];
  // The version number packs four fields, one byte each from the top: 0x04020100 prints as
  // 4.2.1.0. A text beyond the buffer would be cut, not overrun it.
  std::snprintf(text, sizeof text, "novra %s\nlibrary version record %u.%u.%u.%u (%u)",
                NOVRA_PACKAGE_VERSION, v.version >> 24, (v.version >> 16) & 0xFF,
                (v.version >> 8) & 0xFF, v.version & 0xFF, v.date);
  return text;
}

// Shared by -i, -o and the PROFILE argument of info, so all three describe the accepted forms
// alike.
constexpr const char* kProfileHelp =
    "an ICC profile file, or builtin:srgb, builtin:lab, builtin:xyz";

// Where -i comes from: always the command line, or only for an image without a profile of its own.
enum class SourceArgument { kRequired, kForUntagged };
// Whether the command takes --proof: convert, link and hwtable do, values does not.
enum class ProofArgument { kOffered, kNone };

// -i, -o, -t, --proof, --connection and the print options, in the same words and order in every
// command that converts. Returns the options that shape a transform built from the profiles
// (--connection and the print options), which a command may make exclusive of its own.
std::vector<CLI::Option*> AddProfileOptions(CLI::App* command, novra_tool::ProfileOptions* p,
                                            SourceArgument source, ProofArgument proof) {
  // Sets both the help wording and the rule. When false, a missing -i passes the parser and
  // in_profile keeps its initial value.
  const bool required = source == SourceArgument::kRequired;
  command
      ->add_option("-i,--input-profile", p->in_profile,
                   std::string(required ? "source profile: "
                                        : "source profile when the image has none (or with "
                                          "--ignore-embedded): ") +
                       kProfileHelp)
      ->required(required);
  command->add_option("-o,--output-profile", p->out_profile,
                      std::string("output profile: ") + kProfileHelp);
  command
      ->add_option("-t,--intent", p->intent,
                   "perceptual, relative, saturation or absolute (or 0 to 3)")
      ->capture_default_str();
  // Without this, the command does not know --proof, and giving it is a parse error.
  if (proof == ProofArgument::kOffered) {
    command->add_option("--proof", p->proof, "simulate this device's gamut on the output");
  }
  // Holds only the options a saved transform rules out. -i, -o, -t and --proof stay out of the
  // list, so the parser accepts them beside --transform.
  std::vector<CLI::Option*> shaping;
  shaping.push_back(
      command
          ->add_option("--connection", p->connection,
                       "how media whites meet where two profiles join: auto, none, media, cone, "
                       "bradford or vonkries; one for every junction, or one per junction "
                       "separated by commas")
          ->capture_default_str());
  shaping.push_back(command->add_flag(
      "--bpc", p->bpc,
      "black-point compensation at every junction: the source's black prints as the output's"));
  // The check takes these two words exactly; another word is a parse error, before any command
  // runs.
  shaping.push_back(
      command
          ->add_option("--preserve-black", p->preserve_black,
                       "CMYK to CMYK: k-only keeps black ink alone as black ink alone, k-plane "
                       "keeps the source's K wherever the colour allows")
          ->check(CLI::IsMember({"k-only", "k-plane"})));
  shaping.push_back(command->add_option(
      "--ink-limit", p->ink_limit,
      "CMYK output: the most ink (C + M + Y + K) any colour carries, 100 to 400 percent"));
  // The command owns the options; these pointers are good for as long as the app lives.
  return shaping;
}

}  // namespace

// Declares every subcommand, parses once, then runs the one that was named. CLI11 writes parsed
// values straight into the option structs, so they are locals of main that outlive both the parse
// and the run. Failures become a message on standard error and an exit code here.
int main(int argc, char** argv) {
  using namespace novra_tool;
  CLI::App app{"novra: ICC colour conversion of images and colour values"};
  // The text is made before parsing, so the library's version call runs on every start, not just
  // for --version.
  app.set_version_flag("--version", VersionText());
  // Exactly one subcommand: none, or two, is a parse error, which is why the dispatch below can
  // stop at the first match.
  app.require_subcommand(1);

  ConvertOptions convert;
  CLI::App* c = app.add_subcommand(
      "convert", "convert an image (TIFF, PNG, JPEG, PGM/PPM/PAM), or a batch with --output-dir");
  // One positional list serves both forms. The parser only insists on at least one file; telling
  // IN OUT from a batch is left to RunConvert.
  c->add_option("FILES", convert.files,
                "IN OUT (the output's extension names its format), or the input images of a "
                "batch with --output-dir")
      ->required();
  c->add_option("--output-dir", convert.output_dir,
                "convert every image named into this folder, under its own name; one transform "
                "per distinct source profile");
  c->add_option("--format", convert.format,
                "the extension of a batch's outputs: tif, png, jpg, ppm, pgm or pam (default: "
                "each input's)");
  // The list is kept because these options are made exclusive of --transform, which is declared
  // further down.
  const std::vector<CLI::Option*> convert_shaping = AddProfileOptions(
      c, &convert.profiles, SourceArgument::kForUntagged, ProofArgument::kOffered);
  c->add_option("--depth", convert.depth, "output bits per sample, 8 or 16 (default: the input's)");
  // Kept so that --no-embed can name it. CLI11 applies an exclusion both ways, so giving both
  // flags is a parse error in either order.
  CLI::Option* embed = c->add_flag("--embed", convert.embed,
                                   "embed the output profile in the output image (the default)");
  c->add_flag("--no-embed", convert.no_embed, "leave the output profile out of the output image")
      ->excludes(embed);
  c->add_flag("--ignore-embedded", convert.ignore_embedded,
              "use -i even when the image carries a profile");
  c->add_flag("--progress", convert.progress,
              "show a percentage on standard error (on a terminal: by itself after a second)");
  // The check applies to a value that was typed: 0 or 257 is refused, while leaving the option out
  // keeps the struct's default.
  c->add_option("-j,--threads", convert.threads,
                "threads that translate (default: the CPUs this process may use, up to 8)")
      ->check(CLI::Range(1, 256));
  // Declared before the exclusions that refer to it. Saving is excluded too, since with a loaded
  // file no transform is built.
  CLI::Option* load = c->add_option("--transform", convert.transform_file,
                                    "use a saved transform file instead of profiles");
  c->add_option("--save-transform", convert.save_transform, "save the transform built")
      ->excludes(load);
  // A saved transform already holds the tables these options would make.
  for (CLI::Option* o : convert_shaping) o->excludes(load);
  c->add_flag("-v,--verbose", convert.verbose, "report times and throughput on standard error");
  c->add_flag("--precise", convert.precise,
              "translate through a 16-bit transform and round to the output depth (default: the "
              "8-bit path a printer driver takes for 8-bit images)");
  c->add_option("--quality", convert.quality, "JPEG output quality, 1 to 100")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  // capture_default_str shows in the help what the struct holds at this moment, so the defaults
  // live in the structs and are not repeated here.
  c->add_option("--compression", convert.compression,
                "TIFF output compression: none, lzw, deflate, zstd, or input (the input's, if "
                "libtiff writes it, else none)")
      ->check(CLI::IsMember({"input", "none", "lzw", "deflate", "zstd"}))
      ->capture_default_str();
  c->add_option("--max-pixels", convert.max_pixels,
                "refuse images of more pixels than this (0: no bound)")
      ->capture_default_str();

  InfoOptions info;
  CLI::App* i = app.add_subcommand("info", "describe a profile: header, tags, models by intent");
  i->add_option("PROFILE", info.profile, kProfileHelp)->required();

  ValuesOptions values;
  CLI::App* v = app.add_subcommand(
      "values", "convert colour values, one pixel a line, from standard input to standard output");
  // The returned list is dropped: values has no option that clashes with the shaping ones. The
  // same goes for link and hwtable.
  AddProfileOptions(v, &values.profiles, SourceArgument::kRequired, ProofArgument::kNone);
  CLI::Option* depth =
      v->add_option("--depth", values.depth, "device values as 8-bit (0-255) or 16-bit (0-65535)")
          ->capture_default_str();
  // A percentage and an integer range are rival scales for the same numbers. Only a --depth that
  // was typed counts, so --percent works alone although depth has a default.
  v->add_flag("--percent", values.percent, "device values as percentages (0-100)")->excludes(depth);
  // The depth the transform works in, separate from --depth, which sets the scale of the numbers
  // as text.
  v->add_option("--bits", values.bits,
                "the transform's samples: 16, or 8 for the library's 8-bit path")
      ->capture_default_str();

  LinkOptions link;
  CLI::App* l = app.add_subcommand("link", "write the transform of profiles as an ICC device link");
  // A link is made from profiles alone, so -i is required here, as for values and hwtable; no
  // image can supply a source profile.
  AddProfileOptions(l, &link.profiles, SourceArgument::kRequired, ProofArgument::kOffered);
  l->add_option("--lut", link.lut, "mft2 (16-bit tables) or mft1 (8-bit)")->capture_default_str();
  l->add_option("OUT", link.output, "the device link to write (.icc)")->required();

  HwTableOptions hw;
  CLI::App* h = app.add_subcommand(
      "hwtable", "write the printer hardware's 8-bit table (3 inputs, 4 outputs, 17 points)");
  AddProfileOptions(h, &hw.profiles, SourceArgument::kRequired, ProofArgument::kOffered);
  h->add_flag("--widen", hw.widen, "give a 3-output transform a fourth output, always 0");
  h->add_option("OUT", hw.output, "the table file to write")->required();

  // CLI11 reports help and version requests as exceptions that derive from ParseError. They must
  // be caught before it, or --help would print an error and exit with the usage code.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Prints the requested text and gives exit code 0.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The library's own exit codes for parse errors are replaced by the tool's single usage code.
    std::fprintf(stderr, "novra: %s\nRun 'novra --help' or 'novra SUBCOMMAND --help'.\n", e.what());
    return kExitUsage;
  }

  // Each Run function returns the exit code of the process; what it throws as a Failure or for
  // lack of memory is reported below.
  try {
    if (c->parsed()) return RunConvert(convert);
    if (i->parsed()) return RunInfo(info);
    if (v->parsed()) return RunValues(values);
    if (l->parsed()) return RunLink(link);
    if (h->parsed()) return RunHwTable(hw);
  } catch (const Failure& f) {
    std::fprintf(stderr, "novra: %s\n", f.message.c_str());
    // The failure carries its own code, so a usage mistake found during the run can still exit
    // differently from a run that failed.
    return f.exit_code;
  } catch (const std::bad_alloc&) {
    // The file the run was working on, so the message says what was too large.
    std::string subject;
    // No option above is bound to convert.input or convert.output. An empty input is reported as
    // the batch; otherwise both names are given.
    if (c->parsed()) {
      subject = convert.input.empty() ? std::string("the batch")
                                      : convert.input + " (converting to " + convert.output + ")";
    }
    if (i->parsed()) subject = info.profile;
    // The values come from standard input, which has no file name, so the source profile
    // identifies the run.
    if (v->parsed()) subject = "values through " + values.profiles.in_profile;
    if (l->parsed()) subject = link.output;
    if (h->parsed()) subject = hw.output;
    std::fprintf(stderr, "novra: %s: out of memory\n", subject.c_str());
    return kExitFailure;
  }
  // Reached only if no subcommand was parsed, which require_subcommand has already turned into a
  // parse error.
  return kExitUsage;
}
