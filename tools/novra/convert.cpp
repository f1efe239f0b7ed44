// `novra convert IN OUT`: an image through a transform built from its profiles (or loaded from a
// transform file) into a new image. The order of work is chosen so that everything that can be
// refused is refused before a pixel is decoded: arguments, the input's header, profiles, the
// transform, output format, the output's directory and header; only then do the pixels stream
// from the input through the transform into the file beside the target.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "tools/novra/commands.h"
#include "tools/novra/exif.h"
#include "tools/novra/failure.h"
#include "tools/novra/grey_output.h"
#include "tools/novra/grey_source.h"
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

// Progress on standard error: asked for with --progress, or on a terminal once the work has
// lasted a second. A terminal gets one line rewritten in place; anything else a line per tenth.
// One percentage covers the run: the rows converted, and before them, for readers that decode
// the whole image first (progressive JPEG, interlaced PNG), the decoding as the first half.
class Status {
 public:
  Status(bool asked, Clock::time_point start)
      : asked_(asked), terminal_(isatty(2) != 0), start_(start) {}
  bool wanted() const { return asked_ || terminal_; }
  void SetPrefix(std::string prefix) { prefix_ = std::move(prefix); }
  void DecodesFirst(bool whole) { decode_share_ = whole ? 0.5 : 0.0; }
  void Decoded(double f) { Show(f * decode_share_); }
  void Converted(double f) { Show(decode_share_ + f * (1 - decode_share_)); }
  void Done() {
    if (shown_ && terminal_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  void Show(double f) {
    if (!asked_ && Seconds(start_, Clock::now()) < 1.0) return;
    const int percent = static_cast<int>(f * 100);
    if (terminal_) {
      if (percent == last_) return;
      std::fprintf(stderr, "\r\033[Knovra: %s%d%%", prefix_.c_str(), percent);
    } else {
      if (percent / 10 == last_ / 10 && last_ >= 0) return;
      std::fprintf(stderr, "novra: %s%d%%\n", prefix_.c_str(), percent / 10 * 10);
    }
    std::fflush(stderr);
    last_ = percent;
    shown_ = true;
  }

  bool asked_, terminal_;
  Clock::time_point start_;
  std::string prefix_;
  double decode_share_ = 0;
  int last_ = -1;
  bool shown_ = false;
};

// The CPUs this process may run on (a taskset or a container's share), at most 8: more
// translating threads than that only contend for memory bandwidth.
int DefaultThreads() {
  cpu_set_t set;
  unsigned cpus = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cpus, 1u, 8u));
}

std::string Describe(const Image& img) {
  std::string d = std::to_string(img.width) + " x " + std::to_string(img.height) + " " +
                  ModelName(img.model) + " " + std::to_string(img.depth) + "-bit";
  if (img.extra > 0) d += std::string(" with ") + AlphaName(img.alpha);
  if (img.extra > 1) d += " and " + std::to_string(img.extra - 1) + " more extra";
  return d;
}

TiffCompression CompressionOf(const std::string& name) {
  if (name == "none") return TiffCompression::kNone;
  if (name == "lzw") return TiffCompression::kLzw;
  if (name == "deflate") return TiffCompression::kDeflate;
  if (name == "zstd") return TiffCompression::kZstd;
  if (name == "input") return TiffCompression::kInput;
  FailUsage("--compression is none, lzw, deflate, zstd or input");
}

// The source profile of an image: a device link given with -i whatever the image embeds, the
// embedded profile, -i, or what an untagged image of that model is taken to be.
Profile ChooseSource(const ConvertOptions& o, const Image& header, std::string* note) {
  Profile given;
  if (!o.in_profile.empty()) given = Profile::FromArgument(o.in_profile);
  if (given.handle() != nullptr && given.IsLink()) {
    *note = "device link " + given.name();
    if (!header.icc.empty()) *note += " (the embedded profile unused)";
    return given;
  }
  if (!header.icc_problem.empty() && !o.ignore_embedded) {
    // Taking such an image for sRGB (or -i) would give colours its profile never meant.
    Fail(o.input + ": the embedded profile cannot be read: " + header.icc_problem +
         " (--ignore-embedded converts with -i instead)");
  }
  if (!header.icc.empty() && !o.ignore_embedded) {
    if (!header.icc_note.empty()) {
      std::fprintf(stderr, "novra: %s: %s; the profile is used\n", o.input.c_str(),
                   header.icc_note.c_str());
    }
    *note = "embedded profile";
    if (given.handle() != nullptr) *note += " (-i unused; --ignore-embedded would use it)";
    return Profile::FromEmbedded(header.icc, o.input);
  }
  if (given.handle() != nullptr) {
    *note = given.name();
    return given;
  }
  if (header.model == ColorModel::kRgb) {
    if (header.icc_problem.empty() && header.icc.empty()) {
      std::fprintf(stderr,
                   "novra: %s has no embedded profile; taking it as sRGB (-i names another)\n",
                   o.input.c_str());
    } else {
      std::fprintf(stderr, "novra: %s: its embedded profile ignored; taking it as sRGB\n",
                   o.input.c_str());
    }
    *note = "builtin:srgb (untagged RGB)";
    return Profile::FromArgument("builtin:srgb");
  }
  if (header.model == ColorModel::kLab) {
    *note = "builtin:lab (a Lab image)";
    return Profile::FromArgument("builtin:lab");
  }
  if (!header.icc.empty() || !header.icc_problem.empty()) {
    FailUsage(o.input + ": its embedded profile ignored; name its profile with -i");
  }
  FailUsage(o.input + " has no embedded profile; name its profile with -i");
}

// The transforms of a batch, one per distinct source profile (its bytes, or a builtin's name)
// and transform depth: every image of a folder from one camera shares the first one built.
using TransformCache = std::map<std::string, Transform>;

int ConvertImage(const ConvertOptions& o, TransformCache* cache) {
  const Clock::time_point start = Clock::now();
  const Format out_format = FormatFromName(o.output);
  if (!o.transform_file.empty() &&
      (!o.in_profile.empty() || !o.out_profile.empty() || !o.proof.empty())) {
    FailUsage("--transform replaces -i, -o and --proof; give one or the other");
  }
  if (o.depth != 0 && o.depth != 8 && o.depth != 16) FailUsage("--depth is 8 or 16");
  if (o.quality < 1 || o.quality > 100) FailUsage("--quality is 1 to 100");
  const int32_t intent = ParseIntent(o.intent);
  const std::vector<uint32_t> connections = ParseConnections(o.connection);
  const int threads = o.threads > 0 ? o.threads : DefaultThreads();
  WriteOptions w;
  w.jpeg_quality = o.quality;
  w.compression = CompressionOf(o.compression);

  // Every file the run reads is off limits as an output.
  std::vector<std::string> inputs = {o.input};
  for (const std::string* p : {&o.in_profile, &o.out_profile, &o.proof, &o.transform_file})
    if (!p->empty() && p->rfind("builtin:", 0) != 0) inputs.push_back(*p);
  RefuseOverwrite(o.output, inputs);
  if (!o.save_transform.empty()) {
    RefuseOverwrite(o.save_transform, inputs);
    if (o.save_transform == o.output) FailUsage("--save-transform names the output image");
  }

  Status status(o.progress, start);
  status.SetPrefix(o.input + ": ");
  // The header only: the pixels wait until everything that can be refused has been.
  ReadLimits limits;
  limits.max_pixels = o.max_pixels;
  if (status.wanted()) {
    status.DecodesFirst(true);
    limits.decode_progress = [&status](double f) { status.Decoded(f); };
  }
  std::unique_ptr<ImageReader> reader = OpenImage(o.input, limits);
  const Image& source = reader->header();
  const Clock::time_point opened = Clock::now();
  status.DecodesFirst(source.decoded_whole);
  status.Done();  // the messages that may follow start on a line of their own

  // The transform and what it makes of the pixels: `local` holds one of this image alone, `t`
  // points at the one used, which may be the batch's.
  Transform local;
  Transform* t = &local;
  ProfileChain chain;
  std::string source_note;
  int out_depth = o.depth != 0 ? o.depth : (out_format == Format::kJpeg ? 8 : source.depth);
  ColorModel out_model;
  std::vector<uint8_t> out_icc;
  std::vector<uint16_t> grey_lut;  // grey output: the grey value of every L* code
  int transform_depth;
  // The model the transform takes: a grey image is fed to an RGB stand-in as R = G = B.
  const ColorModel fed_model = source.model == ColorModel::kGray ? ColorModel::kRgb : source.model;
  if (!o.transform_file.empty()) {
    local = LoadTransform(o.transform_file);
    transform_depth = local.SampleDepth();
    ColorModel in_model;
    if (source.model == ColorModel::kGray || !ModelOfSpace(local.input_space(), &in_model) ||
        in_model != source.model || local.input_channels() != source.channels) {
      Fail(o.transform_file + ": " + local.Describe() + ", and " + o.input + " holds " +
           ModelName(source.model) + " pixels");
    }
    if (!ModelOfSpace(local.output_space(), &out_model)) {
      Fail(o.transform_file + ": " + local.Describe() +
           "; no image format of novra holds its output");
    }
    source_note = "transform file " + o.transform_file;
    if (o.embed) {
      std::fprintf(stderr, "novra: warning: %s names no output profile; the output is not tagged\n",
                   o.transform_file.c_str());
    }
  } else {
    Profile in = ChooseSource(o, source, &source_note);
    if (source.model == ColorModel::kGray && !in.IsLink()) {
      if (in.color_space() != Sig("GRAY")) {
        Fail(o.input + " holds grey pixels, but " + in.name() + " is a " +
             SigText(in.color_space()) + " profile (" + in.Summary() + ")");
      }
      const std::string grey_name = in.name();
      in = Profile::FromMade(GreyAsRgb(in.icc()), grey_name + " (as RGB with R = G = B)");
      source_note += ", fed to an RGB stand-in as R = G = B";
    }
    chain.connections = connections;
    // A grey output profile is reached through Lab: the library converts to the connection
    // space, and the profile's inverse tone curve gives the grey.
    Profile grey_out;
    if (!o.out_profile.empty() && !in.IsLink()) {
      Profile out = Profile::FromArgument(o.out_profile);
      if (out.color_space() == Sig("GRAY")) {
        if (out.IsLink()) Fail(out.name() + ": a device link cannot be the output profile");
        grey_out = std::move(out);
        grey_lut = GreyFromLstar(grey_out.icc(), intent == PX2_INTENT_ABSOLUTE_COLORIMETRIC);
      }
    }
    std::string key =
        in.builtin() ? in.name() : std::string(in.icc().bytes.begin(), in.icc().bytes.end());
    MakeChain(&chain, std::move(in), &fed_model, o.input,
              grey_out.handle() != nullptr ? std::string("builtin:lab") : o.out_profile, o.proof,
              intent);
    out_model = grey_out.handle() != nullptr ? ColorModel::kGray : chain.output_model;
    if (grey_out.handle() != nullptr) {
      if (!o.no_embed) out_icc = grey_out.icc().bytes;
    } else if (!o.no_embed) {
      // A device link describes a conversion, not the output's colours: nothing to embed. A
      // builtin profile has no bytes of its own; untagged RGB is taken as sRGB and a Lab TIFF
      // says what it is, so it is left out in silence unless --embed asked for it.
      const Profile& last = chain.Last();
      if (last.IsLink()) {
        if (o.embed) {
          std::fprintf(stderr,
                       "novra: warning: %s is a device link; it does not describe the output's "
                       "colours and is not embedded\n",
                       last.name().c_str());
        }
      } else if (last.builtin()) {
        if (o.embed) {
          std::fprintf(stderr, "novra: warning: %s is built in and has no file to embed\n",
                       last.name().c_str());
        }
      } else {
        out_icc = last.icc().bytes;
      }
    }
    // Grey output needs L* finer than 8 bits to find the shadows' grey values.
    transform_depth =
        source.depth == 8 && out_depth == 8 && !o.precise && grey_lut.empty() ? 8 : 16;
    key += "|" + std::to_string(transform_depth);
    const auto found = cache != nullptr ? cache->find(key) : TransformCache::iterator();
    if (cache != nullptr && found != cache->end()) {
      t = &found->second;
      source_note += " (its transform reused)";
    } else {
      local = chain.Build(transform_depth == 8 ? PX2_TYPE_8BIT : PX2_TYPE_16BIT);
      if (cache != nullptr) t = &(*cache)[key], *t = std::move(local);
    }
  }
  const Transform& transform = *t;
  if (transform_depth == 8) {
    // An 8-bit transform file serves 8-bit samples at both ends only.
    if (source.depth != 8) {
      Fail(o.transform_file + ": an 8-bit transform, and " + o.input + " has 16-bit samples");
    }
    if (out_depth != 8 && o.depth != 0) FailUsage("--depth 16 needs a 16-bit transform");
    if (o.precise)
      FailUsage("--precise needs a 16-bit transform, and " + o.transform_file + " is 8-bit");
    out_depth = 8;
  }
  std::string why;
  if (!FormatHolds(out_format, out_model, out_depth, &why)) {
    Fail(o.output + ": " + why + ", and the conversion gives " + ModelName(out_model) + " " +
         std::to_string(out_depth) + "-bit pixels");
  }
  if (!FormatHoldsExtra(out_format, out_model, source.extra, source.alpha, &why)) {
    Fail(o.output + ": " + why + "; " + o.input + " has " + AlphaName(source.alpha) +
         (source.extra > 1 ? " and " + std::to_string(source.extra - 1) + " more extra channels"
                           : std::string()));
  }
  const int fed_channels = source.model == ColorModel::kGray ? 3 : source.channels;
  if (transform.input_channels() != fed_channels) {
    Fail("the transform takes " + std::to_string(transform.input_channels()) +
         " channels, the image has " + std::to_string(source.channels));
  }

  Image result;
  result.width = source.width, result.height = source.height;
  result.channels = grey_lut.empty() ? transform.output_channels() : 1;
  result.extra = source.extra;
  result.alpha = source.alpha;
  result.depth = out_depth;
  result.model = out_model;
  result.x_dpi = source.x_dpi, result.y_dpi = source.y_dpi;
  result.tiff_compression = source.tiff_compression;
  result.icc = std::move(out_icc);
  // What the picture is and how it is shown travels with it; its colours are the profile's now.
  result.exif = source.exif;
  MarkUncalibrated(&result.exif);
  result.xmp = source.xmp;
  const int expected_channels = out_model == ColorModel::kCmyk   ? 4
                                : out_model == ColorModel::kGray ? 1
                                                                 : 3;
  if (result.channels != expected_channels) {
    Fail("the transform gives " + std::to_string(result.channels) + " channels for " +
         ModelName(out_model) + " pixels");
  }
  const Clock::time_point built = Clock::now();
  if (!o.save_transform.empty()) {
    PX2ResetErrorCode();
    if (!PX2SaveTransform(transform.handle(), PX2_MODE_FILE,
                          const_cast<char*>(o.save_transform.c_str()), 0)) {
      Fail(o.save_transform + ": cannot save the transform: " +
           WriteFailureReason(o.save_transform, PX2GetTransformSize(transform.handle())));
    }
  }

  // The output's place is claimed and its header written before the long work, so an
  // unwritable one fails at once.
  OutputFile file(o.output);
  w.embed = !result.icc.empty();
  std::unique_ptr<ImageWriter> writer = CreateImage(file.path(), o.output, out_format, result, w);

  StreamJob job;
  job.transform = &transform;
  job.transform_depth = transform_depth;
  job.source = &source;
  job.destination = &result;
  job.reader = reader.get();
  job.writer = writer.get();
  job.threads = threads;
  if (!grey_lut.empty()) job.grey_from_lstar = &grey_lut;
  if (status.wanted()) job.progress = [&status](double f) { status.Converted(f); };
  const Clock::time_point streaming = Clock::now();
  StreamImage(job);
  writer.reset();
  file.Commit();
  status.Done();
  const Clock::time_point end = Clock::now();

  if (o.verbose) {
    const double mpix = double(source.Pixels()) / 1e6;
    std::fprintf(stderr, "novra: %s (%s) -> %s (%s %s)\n", o.input.c_str(),
                 Describe(source).c_str(), o.output.c_str(), FormatName(out_format),
                 Describe(result).c_str());
    std::fprintf(stderr, "  source: %s; intent: %s; %s, of %u bytes\n", source_note.c_str(),
                 IntentName(intent), transform.Describe().c_str(),
                 PX2GetTransformSize(transform.handle()));
    std::fprintf(stderr,
                 "  header %.3f s, transform %.3f s, read + translate + write %.3f s on %d "
                 "translating thread%s (%.1f Mpix/s)\n",
                 Seconds(start, opened), Seconds(opened, built), Seconds(streaming, end), threads,
                 threads == 1 ? "" : "s", mpix / Seconds(streaming, end));
    std::fprintf(stderr, "  %.2f Mpixels in %.3f s end to end (%.1f Mpix/s)\n", mpix,
                 Seconds(start, end), mpix / Seconds(start, end));
  }
  return 0;
}

// Where an input goes in a batch: the output folder, the input's name, the format's extension
// (--format, else the input's own).
std::string BatchOutput(const ConvertOptions& o, const std::string& input) {
  const size_t slash = input.find_last_of('/');
  std::string leaf = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = leaf.find_last_of('.');
  std::string ext = dot == std::string::npos || dot == 0 ? std::string() : leaf.substr(dot + 1);
  if (dot != std::string::npos && dot != 0) leaf.erase(dot);
  if (!o.format.empty()) ext = o.format;
  if (ext.empty()) ext = "tif";
  const std::string dir = o.output_dir.back() == '/' ? o.output_dir : o.output_dir + "/";
  return dir + leaf + "." + ext;
}

}  // namespace

int RunConvert(const ConvertOptions& o) {
  if (o.output_dir.empty()) {
    if (!o.format.empty()) FailUsage("--format names the outputs of --output-dir; give OUT alone");
    if (o.files.size() != 2) {
      FailUsage("convert takes IN OUT, or IN... with --output-dir DIR (" +
                std::to_string(o.files.size()) + " files given)");
    }
    ConvertOptions one = o;
    one.input = o.files[0], one.output = o.files[1];
    return ConvertImage(one, nullptr);
  }
  // A batch: everything that is the same for every image is judged once, before the first.
  struct stat st;
  if (::stat(o.output_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    FailUsage("--output-dir " + o.output_dir + ": no such directory");
  }
  if (o.files.empty()) FailUsage("name the images to convert");
  if (!o.save_transform.empty()) {
    FailUsage("--save-transform saves one transform; a batch may build several");
  }
  if (!o.format.empty()) (void)FormatFromName("x." + o.format);
  const Clock::time_point start = Clock::now();
  TransformCache cache;
  std::map<std::string, std::string> written;  // output, from which input
  std::vector<std::string> failed;
  size_t done = 0;
  for (const std::string& in : o.files) {
    ConvertOptions one = o;
    one.input = in, one.output = BatchOutput(o, in);
    try {
      const auto earlier = written.find(one.output);
      if (earlier != written.end()) {
        Fail(in + ": its output " + one.output + " is also " + earlier->second +
             "'s; rename one or give --format");
      }
      ConvertImage(one, &cache);
      written[one.output] = in;
      ++done;
    } catch (const Failure& f) {
      // A command line that cannot run fails the same for every image: it ends the batch.
      if (f.exit_code == kExitUsage) throw;
      std::fprintf(stderr, "novra: %s\n", f.message.c_str());
      failed.push_back(in);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "novra: %s: out of memory\n", in.c_str());
      failed.push_back(in);
    }
  }
  std::string summary = "novra: " + std::to_string(done) + " of " + std::to_string(o.files.size()) +
                        " images converted into " + o.output_dir + " with " +
                        std::to_string(cache.size()) +
                        (cache.size() == 1 ? " transform" : " transforms");
  if (!failed.empty()) {
    summary += "; failed: ";
    for (size_t i = 0; i < failed.size(); ++i) summary += (i ? ", " : "") + failed[i];
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, " (%.2f s)", Seconds(start, Clock::now()));
  std::fprintf(stderr, "%s%s\n", summary.c_str(), seconds);
  return failed.empty() ? 0 : kExitFailure;
}

}  // namespace novra_tool
