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

// Callers pass the earlier reading first; swapped readings would give a negative time.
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
  // The alpha kind describes the first extra channel and the rest are only counted: extra = 3
  // gives its name followed by "and 2 more extra".
  if (img.extra > 0) d += std::string(" with ") + AlphaName(img.alpha);
  if (img.extra > 1) d += " and " + std::to_string(img.extra - 1) + " more extra";
  return d;
}

// Called before the output format is considered, so a misspelt name is refused even when the
// output is a JPEG. FailUsage throws, which is why no return follows it.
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
  if (!o.profiles.in_profile.empty()) given = Profile::FromArgument(o.profiles.in_profile);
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

// What the command line settles for one image before any file is opened.
struct Plan {
  Format out_format = Format::kTiff;
  int32_t intent = 0;
  std::vector<uint32_t> connections;
  bool bpc = false;
  PX2PrintOptions print{};
  int threads = 1;
  WriteOptions write;
};

// The transform an image goes through and what comes out of it.
struct Conversion {
  Transform own;                      // built or loaded for this image alone,
  const Transform* shared = nullptr;  // or the batch's, kept in its cache
  int transform_depth = 16;           // 8 or 16: which translation call it serves
  int out_depth = 8;
  ColorModel out_model = ColorModel::kRgb;
  std::vector<uint8_t> out_icc;    // the profile the output embeds, if any
  std::vector<uint16_t> grey_lut;  // grey output: the grey value of every L* code
  std::string source_note;         // where the source's colours were taken from, for -v

  const Transform& transform() const { return shared != nullptr ? *shared : own; }
};

// The moments a verbose run reports.
struct Times {
  Clock::time_point start, opened, built, streaming, end;
};

// The arguments, judged in the order their faults are reported; and no output may be a file the
// run reads.
Plan CheckArguments(const ConvertOptions& o) {
  const ProfileOptions& p = o.profiles;
  Plan plan;
  plan.out_format = FormatFromName(o.output);
  if (!o.transform_file.empty() &&
      (!p.in_profile.empty() || !p.out_profile.empty() || !p.proof.empty())) {
    FailUsage("--transform replaces -i, -o and --proof; give one or the other");
  }
  if (o.depth != 0 && o.depth != 8 && o.depth != 16) FailUsage("--depth is 8 or 16");
  if (o.quality < 1 || o.quality > 100) FailUsage("--quality is 1 to 100");
  plan.intent = ParseIntent(p.intent);
  plan.connections = ParseConnections(p.connection);
  plan.bpc = p.bpc;
  plan.print = ParsePrintOptions(p);
  plan.threads = o.threads > 0 ? o.threads : DefaultThreads();
  plan.write.jpeg_quality = o.quality;
  plan.write.compression = CompressionOf(o.compression);

  // The image is read from its path whatever it is called; a profile argument may be a builtin.
  std::vector<std::string> inputs =
      FilesNamed({p.in_profile, p.out_profile, p.proof, o.transform_file});
  inputs.insert(inputs.begin(), o.input);
  RefuseOverwrite(o.output, inputs);
  if (!o.save_transform.empty()) {
    RefuseOverwrite(o.save_transform, inputs);
    if (o.save_transform == o.output) FailUsage("--save-transform names the output image");
  }
  return plan;
}

// The input's header only: the pixels wait until everything that can be refused has been.
std::unique_ptr<ImageReader> OpenInput(const ConvertOptions& o, Status* status) {
  ReadLimits limits;
  limits.max_pixels = o.max_pixels;
  if (status->wanted()) {
    status->DecodesFirst(true);
    limits.decode_progress = [status](double f) { status->Decoded(f); };
  }
  std::unique_ptr<ImageReader> reader = OpenImage(o.input, limits);
  status->DecodesFirst(reader->header().decoded_whole);
  status->Done();  // the messages that may follow start on a line of their own
  return reader;
}

// A saved transform, which must take the image's pixels and give pixels an image format holds.
void LoadTransformFile(const ConvertOptions& o, const Image& source, Conversion* c) {
  c->own = LoadTransform(o.transform_file);
  c->transform_depth = c->own.SampleDepth();
  ColorModel in_model;
  if (source.model == ColorModel::kGray || !ModelOfSpace(c->own.input_space(), &in_model) ||
      in_model != source.model || c->own.input_channels() != source.channels) {
    Fail(o.transform_file + ": " + c->own.Describe() + ", and " + o.input + " holds " +
         ModelName(source.model) + " pixels");
  }
  if (!ModelOfSpace(c->own.output_space(), &c->out_model)) {
    Fail(o.transform_file + ": " + c->own.Describe() +
         "; no image format of novra holds its output");
  }
  c->source_note = "transform file " + o.transform_file;
  if (o.embed) {
    std::fprintf(stderr, "novra: warning: %s names no output profile; the output is not tagged\n",
                 o.transform_file.c_str());
  }
}

// The profiles of an image: its source (a grey one through an RGB stand-in fed R = G = B), an
// optional proof, and the output. A grey output profile is reached through Lab: the library
// converts to the connection space, and the profile's inverse tone curve (`c->grey_lut`) gives
// the grey; that profile is left in `grey_out`.
ProfileChain ChooseProfiles(const ConvertOptions& o, const Plan& plan, const Image& source,
                            Profile* grey_out, Conversion* c) {
  const ProfileOptions& p = o.profiles;
  Profile in = ChooseSource(o, source, &c->source_note);
  if (source.model == ColorModel::kGray && !in.IsLink()) {
    if (in.color_space() != Sig("GRAY")) {
      Fail(o.input + " holds grey pixels, but " + in.name() + " is a " + SigText(in.color_space()) +
           " profile (" + in.Summary() + ")");
    }
    const std::string grey_name = in.name();
    in = Profile::FromMade(GreyAsRgb(in.icc()), grey_name + " (as RGB with R = G = B)");
    c->source_note += ", fed to an RGB stand-in as R = G = B";
  }
  ProfileChain chain;
  chain.connections = plan.connections;
  chain.bpc = plan.bpc;
  chain.print = plan.print;
  if (!p.out_profile.empty() && !in.IsLink()) {
    Profile out = Profile::FromArgument(p.out_profile);
    if (out.color_space() == Sig("GRAY")) {
      if (out.IsLink()) Fail(out.name() + ": a device link cannot be the output profile");
      // Said of the grey profile, not of the Lab the library converts to on its way there.
      if (plan.print.inkLimit != 0 || plan.print.preserveBlack != PX2_PRESERVE_NONE) {
        Fail(out.name() + ": a GRAY profile (" + out.Summary() + "); " +
             (plan.print.inkLimit != 0 ? "--ink-limit" : "--preserve-black") +
             " needs a CMYK output");
      }
      *grey_out = std::move(out);
      c->grey_lut = GreyFromLstar(grey_out->icc(), plan.intent == PX2_INTENT_ABSOLUTE_COLORIMETRIC);
    }
  }
  const bool grey = grey_out->handle() != nullptr;
  // The model the transform takes: a grey image is fed to an RGB stand-in as R = G = B.
  const ColorModel fed_model = source.model == ColorModel::kGray ? ColorModel::kRgb : source.model;
  MakeChain(&chain, std::move(in), &fed_model, o.input,
            grey ? std::string("builtin:lab") : p.out_profile, p.proof, plan.intent);
  c->out_model = grey ? ColorModel::kGray : chain.output_model;
  return chain;
}

// The bytes of the profile that describes the output's colours, when there is one to embed.
std::vector<uint8_t> ProfileToEmbed(const ConvertOptions& o, const ProfileChain& chain,
                                    const Profile& grey_out) {
  if (grey_out.handle() != nullptr) return grey_out.icc().bytes;
  // A device link describes a conversion, not the output's colours: nothing to embed. A builtin
  // profile has no bytes of its own; untagged RGB is taken as sRGB and a Lab TIFF says what it
  // is, so it is left out in silence unless --embed asked for it.
  const Profile& last = chain.Last();
  if (last.IsLink()) {
    if (o.embed) {
      std::fprintf(stderr,
                   "novra: warning: %s is a device link; it does not describe the output's "
                   "colours and is not embedded\n",
                   last.name().c_str());
    }
    return {};
  }
  if (last.builtin()) {
    if (o.embed) {
      std::fprintf(stderr, "novra: warning: %s is built in and has no file to embed\n",
                   last.name().c_str());
    }
    return {};
  }
  return last.icc().bytes;
}

// The chain's transform at the depth the image needs, or the batch's transform of the same
// source profile and depth when one was built already.
void BuildOrReuse(const ConvertOptions& o, const ProfileChain& chain, const Image& source,
                  TransformCache* cache, Conversion* c) {
  // Grey output needs L* finer than 8 bits to find the shadows' grey values.
  c->transform_depth =
      source.depth == 8 && c->out_depth == 8 && !o.precise && c->grey_lut.empty() ? 8 : 16;
  const Profile& in = chain.source;
  const std::string key =
      (in.builtin() ? in.name() : std::string(in.icc().bytes.begin(), in.icc().bytes.end())) + "|" +
      std::to_string(c->transform_depth);
  if (cache != nullptr) {
    const auto found = cache->find(key);
    if (found != cache->end()) {
      c->shared = &found->second;
      c->source_note += " (its transform reused)";
      return;
    }
  }
  c->own = chain.Build(c->transform_depth == 8 ? PX2_TYPE_8BIT : PX2_TYPE_16BIT);
  if (cache != nullptr) {
    // Kept only once built, so a failed build leaves no empty entry for the next image.
    Transform& kept = (*cache)[key];
    kept = std::move(c->own);
    c->shared = &kept;
  }
}

// Whether the transform fits the image at both ends and the output format holds what it gives.
void CheckOutput(const ConvertOptions& o, Format out_format, const Image& source, Conversion* c) {
  const Transform& transform = c->transform();
  if (c->transform_depth == 8) {
    // An 8-bit transform file serves 8-bit samples at both ends only.
    if (source.depth != 8) {
      Fail(o.transform_file + ": an 8-bit transform, and " + o.input + " has 16-bit samples");
    }
    if (c->out_depth != 8 && o.depth != 0) FailUsage("--depth 16 needs a 16-bit transform");
    if (o.precise)
      FailUsage("--precise needs a 16-bit transform, and " + o.transform_file + " is 8-bit");
    c->out_depth = 8;
  }
  std::string why;
  if (!FormatHolds(out_format, c->out_model, c->out_depth, &why)) {
    Fail(o.output + ": " + why + ", and the conversion gives " + ModelName(c->out_model) + " " +
         std::to_string(c->out_depth) + "-bit pixels");
  }
  if (!FormatHoldsExtra(out_format, c->out_model, source.extra, source.alpha, &why)) {
    Fail(o.output + ": " + why + "; " + o.input + " has " + AlphaName(source.alpha) +
         (source.extra > 1 ? " and " + std::to_string(source.extra - 1) + " more extra channels"
                           : std::string()));
  }
  const int fed_channels = source.model == ColorModel::kGray ? 3 : source.channels;
  if (transform.input_channels() != fed_channels) {
    Fail("the transform takes " + std::to_string(transform.input_channels()) +
         " channels, the image has " + std::to_string(source.channels));
  }
}

// The output image's header: the source's size, extra channels and resolution, the conversion's
// colours, and the profile it embeds (moved out of `c`).
Image OutputHeader(const Image& source, Conversion* c) {
  Image result;
  result.width = source.width, result.height = source.height;
  result.channels = c->grey_lut.empty() ? c->transform().output_channels() : 1;
  result.extra = source.extra;
  result.alpha = source.alpha;
  result.depth = c->out_depth;
  result.model = c->out_model;
  result.x_dpi = source.x_dpi, result.y_dpi = source.y_dpi;
  result.tiff_compression = source.tiff_compression;
  result.icc = std::move(c->out_icc);
  // What the picture is and how it is shown travels with it; its colours are the profile's now.
  result.exif = source.exif;
  MarkUncalibrated(&result.exif);
  result.xmp = source.xmp;
  const int expected_channels = c->out_model == ColorModel::kCmyk   ? 4
                                : c->out_model == ColorModel::kGray ? 1
                                                                    : 3;
  if (result.channels != expected_channels) {
    Fail("the transform gives " + std::to_string(result.channels) + " channels for " +
         ModelName(c->out_model) + " pixels");
  }
  return result;
}

void SaveTransform(const std::string& path, const Transform& transform) {
  PX2ResetErrorCode();
  if (!PX2SaveTransform(transform.handle(), PX2_MODE_FILE, const_cast<char*>(path.c_str()), 0)) {
    Fail(path + ": cannot save the transform: " +
         WriteFailureReason(path, PX2GetTransformSize(transform.handle())));
  }
}

// The output's place is claimed and its header written before the long work, so an unwritable
// one fails at once; then the pixels stream from the input through the transform into the file
// beside the target, which replaces the target once whole.
void TranslateIntoOutput(const ConvertOptions& o, const Plan& plan, const Conversion& c,
                         const Image& result, ImageReader* reader, Status* status, Times* times) {
  OutputFile file(o.output);
  WriteOptions w = plan.write;
  w.embed = !result.icc.empty();
  std::unique_ptr<ImageWriter> writer =
      CreateImage(file.path(), o.output, plan.out_format, result, w);

  StreamJob job;
  job.transform = &c.transform();
  job.transform_depth = c.transform_depth;
  job.source = &reader->header();
  job.destination = &result;
  job.reader = reader;
  job.writer = writer.get();
  job.threads = plan.threads;
  if (!c.grey_lut.empty()) job.grey_from_lstar = &c.grey_lut;
  if (status->wanted()) job.progress = [status](double f) { status->Converted(f); };
  times->streaming = Clock::now();
  StreamImage(job);
  writer.reset();
  file.Commit();
  status->Done();
  times->end = Clock::now();
}

// -v: what was converted into what, through which transform, and how long each part took.
void Report(const ConvertOptions& o, const Plan& plan, const Conversion& c, const Image& source,
            const Image& result, const Times& t) {
  const Transform& transform = c.transform();
  const double mpix = double(source.Pixels()) / 1e6;
  std::fprintf(stderr, "novra: %s (%s) -> %s (%s %s)\n", o.input.c_str(), Describe(source).c_str(),
               o.output.c_str(), FormatName(plan.out_format), Describe(result).c_str());
  std::fprintf(stderr, "  source: %s; intent: %s; %s, of %u bytes\n", c.source_note.c_str(),
               IntentName(plan.intent), transform.Describe().c_str(),
               PX2GetTransformSize(transform.handle()));
  std::fprintf(stderr,
               "  header %.3f s, transform %.3f s, read + translate + write %.3f s on %d "
               "translating thread%s (%.1f Mpix/s)\n",
               Seconds(t.start, t.opened), Seconds(t.opened, t.built), Seconds(t.streaming, t.end),
               plan.threads, plan.threads == 1 ? "" : "s", mpix / Seconds(t.streaming, t.end));
  std::fprintf(stderr, "  %.2f Mpixels in %.3f s end to end (%.1f Mpix/s)\n", mpix,
               Seconds(t.start, t.end), mpix / Seconds(t.start, t.end));
}

// One image, `o.input` to `o.output`. Everything that can be refused is refused before a pixel
// is decoded: the arguments, the input's header, the profiles, the transform, the output format,
// the output's directory and header.
int ConvertImage(const ConvertOptions& o, TransformCache* cache) {
  Times times;
  times.start = Clock::now();
  const Plan plan = CheckArguments(o);
  Status status(o.progress, times.start);
  status.SetPrefix(o.input + ": ");
  const std::unique_ptr<ImageReader> reader = OpenInput(o, &status);
  const Image& source = reader->header();
  times.opened = Clock::now();

  Conversion c;
  c.out_depth = o.depth != 0 ? o.depth : (plan.out_format == Format::kJpeg ? 8 : source.depth);
  if (o.transform_file.empty()) {
    Profile grey_out;
    const ProfileChain chain = ChooseProfiles(o, plan, source, &grey_out, &c);
    if (!o.no_embed) c.out_icc = ProfileToEmbed(o, chain, grey_out);
    BuildOrReuse(o, chain, source, cache, &c);
  } else {
    LoadTransformFile(o, source, &c);
  }
  CheckOutput(o, plan.out_format, source, &c);
  const Image result = OutputHeader(source, &c);
  times.built = Clock::now();
  if (!o.save_transform.empty()) SaveTransform(o.save_transform, c.transform());

  TranslateIntoOutput(o, plan, c, result, reader.get(), &status, &times);
  if (o.verbose) Report(o, plan, c, source, result, times);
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

// A batch: everything that is the same for every image is judged once, before the first; an
// image that fails is named and the others go on, unless the command line itself cannot run.
int ConvertBatch(const ConvertOptions& o) {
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

}  // namespace

int RunConvert(const ConvertOptions& o) {
  if (!o.output_dir.empty()) return ConvertBatch(o);
  if (!o.format.empty()) FailUsage("--format names the outputs of --output-dir; give OUT alone");
  if (o.files.size() != 2) {
    FailUsage("convert takes IN OUT, or IN... with --output-dir DIR (" +
              std::to_string(o.files.size()) + " files given)");
  }
  ConvertOptions one = o;
  one.input = o.files[0], one.output = o.files[1];
  return ConvertImage(one, nullptr);
}

}  // namespace novra_tool
