// `novra convert IN OUT`: an image through a transform built from its profiles (or loaded from a
// transform file) into a new image. The order of work is chosen so that everything that can be
// refused is refused before the pixels are touched: arguments, input, profiles, output format,
// the output's directory; only then translation and the write beside the target.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tools/novra/commands.h"
#include "tools/novra/failure.h"
#include "tools/novra/image.h"
#include "tools/novra/library_transform.h"
#include "tools/novra/output_file.h"
#include "tools/novra/parallel_translate.h"
#include "tools/novra/profile_chain.h"

namespace novra_tool {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Progress is worth showing on a terminal and for images that take a while.
constexpr uint64_t kProgressPixels = 16u << 20;

struct Status {
  bool on = false;
  void Say(const std::string& what) const {
    if (on) std::fprintf(stderr, "\r\033[Knovra: %s", what.c_str());
  }
  void Done() const {
    if (on) std::fprintf(stderr, "\r\033[K");
  }
};

int DefaultThreads() {
  const unsigned hw = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(hw, 1u, 8u));
}

std::string Describe(const Image& img) {
  return std::to_string(img.width) + " x " + std::to_string(img.height) + " " +
         ModelName(img.model) + " " + std::to_string(img.depth) + "-bit";
}

}  // namespace

int RunConvert(const ConvertOptions& o) {
  const Clock::time_point start = Clock::now();
  const Format out_format = FormatFromName(o.output);
  if (!o.transform_file.empty() &&
      (!o.in_profile.empty() || !o.out_profile.empty() || !o.proof.empty())) {
    FailUsage("--transform replaces -i, -o and --proof; give one or the other");
  }
  if (o.depth != 0 && o.depth != 8 && o.depth != 16) FailUsage("--depth is 8 or 16");
  const int32_t intent = ParseIntent(o.intent);
  const std::vector<uint32_t> connections = ParseConnections(o.connection);
  const int threads = o.threads > 0 ? o.threads : DefaultThreads();

  // Every file the run reads is off limits as an output.
  std::vector<std::string> inputs = {o.input};
  for (const std::string* p : {&o.in_profile, &o.out_profile, &o.proof, &o.transform_file})
    if (!p->empty() && p->rfind("builtin:", 0) != 0) inputs.push_back(*p);
  RefuseOverwrite(o.output, inputs);
  if (!o.save_transform.empty()) {
    RefuseOverwrite(o.save_transform, inputs);
    if (o.save_transform == o.output) FailUsage("--save-transform names the output image");
  }

  Status status;
  status.on = isatty(2) != 0;
  status.Say("reading " + o.input);
  const Image source = ReadImage(o.input);
  const Clock::time_point read = Clock::now();
  status.on = status.on && uint64_t(source.width) * source.height >= kProgressPixels;

  // The transform and what it makes of the pixels.
  Transform transform;
  ProfileChain chain;
  std::string source_note;
  int out_depth = o.depth != 0 ? o.depth : (out_format == Format::kJpeg ? 8 : source.depth);
  ColorModel out_model;
  std::vector<uint8_t> out_icc;
  int transform_depth;
  if (!o.transform_file.empty()) {
    transform = LoadTransform(o.transform_file);
    transform_depth = transform.SampleDepth();
    ColorModel in_model;
    if (!ModelOfSpace(transform.input_space(), &in_model) || in_model != source.model ||
        transform.input_channels() != source.channels) {
      Fail(o.transform_file + ": the transform takes " + SigText(transform.input_space()) +
           " pixels, but " + o.input + " holds " + ModelName(source.model));
    }
    if (!ModelOfSpace(transform.output_space(), &out_model)) {
      Fail(o.transform_file + ": the transform gives " + SigText(transform.output_space()) +
           " pixels, which no image format of novra holds");
    }
    source_note = "transform file " + o.transform_file;
  } else {
    Profile in;
    if (!source.icc.empty() && !o.ignore_embedded) {
      in = Profile::FromEmbedded(source.icc, o.input);
      source_note = "embedded profile";
      if (!o.in_profile.empty()) source_note += " (-i unused; --ignore-embedded would use it)";
    } else if (!o.in_profile.empty()) {
      in = Profile::FromArgument(o.in_profile);
      source_note = in.name();
    } else {
      FailUsage(o.input + " has no embedded profile; name its profile with -i");
    }
    chain.connections = connections;
    MakeChain(&chain, std::move(in), &source.model, o.input, o.out_profile, o.proof, intent);
    out_model = chain.output_model;
    if (o.embed) {
      const Profile& last = chain.Last();
      if (last.builtin()) {
        std::fprintf(stderr, "novra: warning: %s is built in and has no file to embed\n",
                     last.name().c_str());
      } else {
        out_icc = last.icc().bytes;
      }
    }
    transform_depth = source.depth == 8 && out_depth == 8 ? 8 : 16;
    transform = chain.Build(transform_depth == 8 ? PX2_TYPE_8BIT : PX2_TYPE_16BIT);
  }
  if (transform_depth == 8) {
    // An 8-bit transform file serves 8-bit samples at both ends only.
    if (source.depth != 8) {
      Fail(o.transform_file + ": an 8-bit transform, and " + o.input + " has 16-bit samples");
    }
    if (out_depth != 8 && o.depth != 0) FailUsage("--depth 16 needs a 16-bit transform");
    out_depth = 8;
  }
  std::string why;
  if (!FormatHolds(out_format, out_model, out_depth, &why)) {
    Fail(o.output + ": " + why + ", and the conversion gives " + ModelName(out_model) + " " +
         std::to_string(out_depth) + "-bit pixels");
  }
  if (transform.input_channels() != source.channels) {
    Fail("the transform takes " + std::to_string(transform.input_channels()) +
         " channels, the image has " + std::to_string(source.channels));
  }
  const Clock::time_point built = Clock::now();
  if (!o.save_transform.empty()) {
    PX2ResetErrorCode();
    if (!PX2SaveTransform(transform.handle(), PX2_MODE_FILE,
                          const_cast<char*>(o.save_transform.c_str()), 0)) {
      Fail(o.save_transform +
           ": cannot save the transform: " + WriteFailureReason(o.save_transform));
    }
  }

  // The output's place is claimed before the long work, so an unwritable one fails at once.
  OutputFile file(o.output);

  Image result;
  result.width = source.width, result.height = source.height;
  result.channels = transform.output_channels();
  result.depth = out_depth;
  result.model = out_model;
  result.x_dpi = source.x_dpi, result.y_dpi = source.y_dpi;
  result.tiff_compression = source.tiff_compression;
  result.icc = std::move(out_icc);
  const int expected_channels = out_model == ColorModel::kCmyk ? 4 : 3;
  if (result.channels != expected_channels) {
    Fail("the transform gives " + std::to_string(result.channels) + " channels for " +
         ModelName(out_model) + " pixels");
  }
  result.Allocate(o.output);
  const Clock::time_point allocated = Clock::now();

  TranslateJob job;
  job.transform = &transform;
  job.transform_depth = transform_depth;
  job.source = &source;
  job.destination = &result;
  job.threads = threads;
  if (status.on) {
    job.progress = [&status](double f) {
      status.Say("converting " + std::to_string(static_cast<int>(f * 100)) + "%");
    };
  }
  TranslateImage(job);
  const Clock::time_point translated = Clock::now();

  status.Say("writing " + o.output);
  WriteOptions w;
  w.embed = !result.icc.empty();
  WriteImage(file.path(), o.output, out_format, result, w);
  file.Commit();
  status.Done();
  const Clock::time_point end = Clock::now();

  if (o.verbose) {
    const double mpix = double(source.width) * source.height / 1e6;
    std::fprintf(stderr, "novra: %s (%s) -> %s (%s %s)\n", o.input.c_str(),
                 Describe(source).c_str(), o.output.c_str(), FormatName(out_format),
                 Describe(result).c_str());
    std::fprintf(stderr, "  source: %s; intent: %s; %d-bit transform of %u bytes\n",
                 source_note.c_str(), IntentName(intent), transform_depth,
                 PX2GetTransformSize(transform.handle()));
    std::fprintf(stderr,
                 "  read %.3f s, transform %.3f s, translate %.3f s on %d thread%s (%.1f Mpix/s), "
                 "write %.3f s\n",
                 Seconds(start, read), Seconds(read, built), Seconds(allocated, translated),
                 threads, threads == 1 ? "" : "s", mpix / Seconds(allocated, translated),
                 Seconds(translated, end));
    std::fprintf(stderr, "  %.2f Mpixels in %.3f s end to end (%.1f Mpix/s)\n", mpix,
                 Seconds(start, end), mpix / Seconds(start, end));
  }
  return 0;
}

}  // namespace novra_tool
