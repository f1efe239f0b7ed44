// novra against Little CMS on the same installed profile pairs, in the same run: transform creation
// (milliseconds per create + delete) and translation of about two megapixels of pseudo-random
// pixels, or of a gradient image (NOVRA_BENCH_SAMPLES=gradient), in megapixels per second, single
// thread. Benchmarks come in pairs, BM_<what><bits>/<case>/
// novra and .../lcms; after the usual output a table gives both medians (or single runs) and the
// ratio novra/lcms. Profiles are opened once per benchmark, outside the timed loop, in both
// engines; both read their tags lazily, so the first creation of a loop pays for that.
//
// Profiles are found by file name under the standard colour directories at run time and opened
// from memory in both engines. A case whose
// files are missing, or that an engine refuses, is skipped with the reason.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/plan_report.h"
#include "novra/px2.h"
#include "tests/support/lcms_v4.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

constexpr int32_t kPixels = 2000000;
constexpr uint32_t kSeed = 20240611;
constexpr int32_t kPerceptual = 0;

struct Case {
  const char* name;
  const char* source;       // file name
  const char* destination;  // file name
  int in_channels, out_channels;
  bool eight, sixteen;  // depths measured
};

// Plain names prefer the version-2 file: sRGB.icc from icc-profiles-free, not colord's version-4
// file of the same name. ps_cmyk.icc exists only as version 4; its mft2 tags are read all the same.
const Case kCases[] = {
    {"RgbToRgb", "sRGB.icc", "a98.icc", 3, 3, true, true},
    {"RgbToCmyk", "sRGB.icc", "default_cmyk.icc", 3, 4, true, true},
    {"CmykToCmyk", "default_cmyk.icc", "ps_cmyk.icc", 4, 4, true, true},
    // One profile both ways: the printer's own round trip, whose output curves need not be
    // identities.
    {"CmykToCmykSame", "default_cmyk.icc", "default_cmyk.icc", 4, 4, true, false},
    {"CmykToRgb", "default_cmyk.icc", "sRGB.icc", 4, 3, true, false},
    // The same kinds from version-4 profiles: colord's display profiles (parametric curves) and
    // default_cmyk.icc saved by Little CMS as version 4.3 (`mAB `/`mBA ` pipelines).
    {"V4RgbToRgb", "colord/sRGB.icc", "colord/AdobeRGB1998.icc", 3, 3, true, true},
    {"V4RgbToCmyk", "colord/sRGB.icc", "v4/default_cmyk.icc", 3, 4, true, true},
    {"V4CmykToRgb", "v4/default_cmyk.icc", "colord/sRGB.icc", 4, 3, true, false},
};

// The bytes of a case's profile: "colord/NAME" is colord's version-4 file of that name,
// "v4/default_cmyk.icc" the printer profile rewritten by Little CMS as version 4.3, any other
// name the installed file (a version-2 one preferred). Empty when not installed.
std::vector<uint8_t> ProfileBytes(const std::string& name) {
  if (name == "v4/default_cmyk.icc") return testkit::LcmsV4Printer();
  if (name.rfind("colord/", 0) == 0) {
    for (const testkit::SystemProfile& p : testkit::SystemProfiles()) {
      if ((p.version >> 24) == 4 && p.path.find("colord") != std::string::npos &&
          p.file_name == name.substr(7)) {
        return testkit::ReadWholeFile(p.path);
      }
    }
    return {};
  }
  const std::string path = testkit::FindSystemProfilePath(name);
  return path.empty() ? std::vector<uint8_t>{} : testkit::ReadWholeFile(path);
}

// Both engines' handles on one profile pair; closed on scope exit.
struct OpenPair {
  std::vector<uint8_t> bytes[2];  // memory images, alive as long as the handles
  ProfileHandle ours[2] = {nullptr, nullptr};
  cmsHPROFILE theirs[2] = {nullptr, nullptr};
  std::string problem;  // empty when all four opened

  OpenPair(const Case& c, bool want_ours, bool want_theirs) {
    const char* names[2] = {c.source, c.destination};
    for (int i = 0; i < 2; ++i) {
      bytes[i] = ProfileBytes(names[i]);
      if (bytes[i].empty()) {
        problem = std::string(names[i]) + " is not installed";
        return;
      }
      const auto size = static_cast<uint32_t>(bytes[i].size());
      if (want_ours) {
        ours[i] = PX2OpenICCProfile(PX2_MODE_MEMORY, bytes[i].data(), size);
        if (ours[i] == nullptr) {
          problem = "novra cannot open " + std::string(names[i]) + ", error " +
                    std::to_string(PX2GetLastError());
          return;
        }
      }
      if (want_theirs) {
        theirs[i] = cmsOpenProfileFromMem(bytes[i].data(), size);
        if (theirs[i] == nullptr) {
          problem = "Little CMS cannot open " + std::string(names[i]);
          return;
        }
      }
    }
  }
  ~OpenPair() {
    for (int i = 0; i < 2; ++i) {
      if (ours[i] != nullptr) PX2CloseProfile(ours[i]);
      if (theirs[i] != nullptr) cmsCloseProfile(theirs[i]);
    }
  }
  OpenPair(const OpenPair&) = delete;
  OpenPair& operator=(const OpenPair&) = delete;
};

PX2Handle CreateOurs(const OpenPair& pair, bool sixteen) {
  const int32_t intents[1] = {kPerceptual};
  return PX2CreateTransform(pair.ours, 2, intents, 1, nullptr, 0, sixteen ? 1 : 0);
}

cmsUInt32Number FormatOf(int channels, bool sixteen) {
  if (channels == 4) return sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8;
  return sixteen ? TYPE_RGB_16 : TYPE_RGB_8;
}

cmsHTRANSFORM CreateTheirs(const OpenPair& pair, const Case& c, bool sixteen) {
  return cmsCreateTransform(pair.theirs[0], FormatOf(c.in_channels, sixteen), pair.theirs[1],
                            FormatOf(c.out_channels, sixteen), kPerceptual, 0);
}

// NOVRA_BENCH_SAMPLES=gradient replaces the pseudo-random samples with a smooth image, 1000
// pixels wide and 2000 rows high, whose channels ramp along the row, down the image and along a
// diagonal (a fourth channel falls along the row): about 61 % of its pixels repeat the one before,
// as in flat regions of photographs and rendered pages.
const bool kGradient = [] {
  const char* v = std::getenv("NOVRA_BENCH_SAMPLES");
  return v != nullptr && std::string(v) == "gradient";
}();
constexpr uint32_t kGradientWidth = 1000, kGradientRows = kPixels / kGradientWidth;
static_assert(kPixels % kGradientWidth == 0);

// Channel c of the gradient pixel at (x, y), 0..255.
uint32_t GradientLevel(uint32_t x, uint32_t y, int c) {
  constexpr uint32_t w = kGradientWidth - 1, h = kGradientRows - 1;
  switch (c) {
    case 0:
      return x * 255 / w;
    case 1:
      return y * 255 / h;
    case 2:
      return (14 * x + 3 * y) * 255 / (20 * w);  // reaches 255 at the last pixel
    default:
      return (w - x) * 255 / w;
  }
}

// The same samples for every run and both engines, made once per layout.
template <class Sample>
const std::vector<Sample>& BenchPixels(int channels) {
  static std::map<int, std::vector<Sample>> made;
  std::vector<Sample>& v = made[channels];
  if (v.empty()) {
    v.resize(static_cast<size_t>(kPixels) * static_cast<size_t>(channels));
    if (kGradient) {
      constexpr uint32_t kScale = sizeof(Sample) == 1 ? 1 : 257;  // 255 onto 65535
      size_t i = 0;
      for (uint32_t y = 0; y < kGradientRows; ++y) {
        for (uint32_t x = 0; x < kGradientWidth; ++x) {
          for (int c = 0; c < channels; ++c) {
            v[i++] = static_cast<Sample>(GradientLevel(x, y, c) * kScale);
          }
        }
      }
    } else {
      std::mt19937 rng(kSeed + static_cast<uint32_t>(channels));
      std::uniform_int_distribution<uint32_t> pick(0, sizeof(Sample) == 1 ? 0xFFu : 0xFFFFu);
      for (Sample& s : v) s = static_cast<Sample>(pick(rng));
    }
  }
  return v;
}

void BM_CreateNovra(benchmark::State& state, const Case& c, bool sixteen) {
  OpenPair pair(c, true, false);
  if (!pair.problem.empty()) return state.SkipWithError(pair.problem.c_str());
  for (auto _ : state) {
    PX2Handle t = CreateOurs(pair, sixteen);
    if (t == nullptr) {
      const std::string why = "creation failed, error " + std::to_string(PX2GetLastError());
      state.SkipWithError(why.c_str());
      break;
    }
    PX2DeleteTransform(t);
  }
}

void BM_CreateLcms(benchmark::State& state, const Case& c, bool sixteen) {
  OpenPair pair(c, false, true);
  if (!pair.problem.empty()) return state.SkipWithError(pair.problem.c_str());
  for (auto _ : state) {
    cmsHTRANSFORM t = CreateTheirs(pair, c, sixteen);
    if (t == nullptr) {
      state.SkipWithError("creation failed");
      break;
    }
    cmsDeleteTransform(t);
  }
}

void SetThroughput(benchmark::State& state) {
  state.counters["Mpix/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kPixels / 1e6, benchmark::Counter::kIsRate);
}

template <class Sample>
void BM_TranslateNovra(benchmark::State& state, const Case& c) {
  constexpr bool kSixteen = sizeof(Sample) == 2;
  OpenPair pair(c, true, false);
  if (!pair.problem.empty()) return state.SkipWithError(pair.problem.c_str());
  PX2Handle t = CreateOurs(pair, kSixteen);
  if (t == nullptr) {
    const std::string why = "creation failed, error " + std::to_string(PX2GetLastError());
    return state.SkipWithError(why.c_str());
  }
  const std::vector<Sample>& src = BenchPixels<Sample>(c.in_channels);
  std::vector<Sample> dst(static_cast<size_t>(kPixels) * static_cast<size_t>(c.out_channels));
  for (auto _ : state) {
    int32_t ok;
    if constexpr (kSixteen) {
      ok = PX2TranslateColors16(t, src.data(), kPixels, dst.data());
    } else {
      ok = PX2TranslateColors8(t, src.data(), kPixels, dst.data());
    }
    if (ok != 1) {
      state.SkipWithError("translation failed");
      break;
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetThroughput(state);
  PX2DeleteTransform(t);
}

template <class Sample>
void BM_TranslateLcms(benchmark::State& state, const Case& c) {
  constexpr bool kSixteen = sizeof(Sample) == 2;
  OpenPair pair(c, false, true);
  if (!pair.problem.empty()) return state.SkipWithError(pair.problem.c_str());
  cmsHTRANSFORM t = CreateTheirs(pair, c, kSixteen);
  if (t == nullptr) return state.SkipWithError("creation failed");
  const std::vector<Sample>& src = BenchPixels<Sample>(c.in_channels);
  std::vector<Sample> dst(static_cast<size_t>(kPixels) * static_cast<size_t>(c.out_channels));
  for (auto _ : state) {
    cmsDoTransform(t, src.data(), dst.data(), static_cast<cmsUInt32Number>(kPixels));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetThroughput(state);
  cmsDeleteTransform(t);
}

// One transform shared by every benchmark thread, as a host's print jobs share one: each thread
// converts its own slices of the same source into its own buffer. Translation through a record is
// read-only, so throughput should grow with the threads; the figure is total megapixels per
// second of wall time.
constexpr int32_t kSlice = 1 << 18;

struct SharedTransform {
  PX2Handle handle = nullptr;
  std::string problem;
};

const SharedTransform& SharedRgbToCmyk8() {
  static const SharedTransform shared = [] {
    SharedTransform s;
    const Case& c = kCases[1];
    OpenPair pair(c, true, false);
    if (!pair.problem.empty()) {
      s.problem = pair.problem;
    } else {
      s.handle = CreateOurs(pair, false);
      if (s.handle == nullptr) s.problem = "creation failed";
    }
    return s;
  }();
  return shared;
}

void BM_SharedTranslate8(benchmark::State& state) {
  const SharedTransform& shared = SharedRgbToCmyk8();
  if (shared.handle == nullptr) return state.SkipWithError(shared.problem.c_str());
  const std::vector<uint8_t>& src = BenchPixels<uint8_t>(3);
  std::vector<uint8_t> dst(static_cast<size_t>(kSlice) * 4);
  size_t slice = static_cast<size_t>(state.thread_index());
  const size_t slices = static_cast<size_t>(kPixels / kSlice);
  for (auto _ : state) {
    const uint8_t* from = src.data() + (slice % slices) * static_cast<size_t>(kSlice) * 3;
    if (PX2TranslateColors8(shared.handle, from, kSlice, dst.data()) != 1) {
      state.SkipWithError("translation failed");
      break;
    }
    benchmark::DoNotOptimize(dst.data());
    ++slice;
  }
  state.counters["Mpix/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSlice / 1e6, benchmark::Counter::kIsRate);
}

// Two ceilings for 8-bit RGB -> CMYK on this core, defined differently, both printed after the
// table because they disagree by a factor of three and neither alone says how far a kernel is from
// its bound:
// - the load limit, printed as "the estimate": a pixel needs 11 dependent table
//   loads (3 input-curve entries, 4 vertex nodes, 4 output-curve entries), all from
//   first-level-cache tables, and the core issues them no faster than one scalar load each. A
//   load's cost is measured as the staged kernels pay it: a loop that reads an index, loads the
//   entry it names from a 4 KiB table and stores it, the fastest of many passes. It counts loads,
//   not the arithmetic between them, and the vector kernels beat it by overlapping gathers with
//   that arithmetic.
// - the look-up ceiling: the same random pixels mapped each to one node of a 17^3 table of 4-byte
//   entries (no input curve, no interpolation, no output curve) and stored, over a whole call's
//   buffers. No lattice conversion can be faster than fetching one entry per pixel; it shows how
//   much of a kernel's time goes to interpolation and curves rather than to streaming pixels.
// Both loops are built for the baseline instruction set, which has no gathers to turn them into.
constexpr int kLoadsPerPixel = 11;
constexpr size_t kLoadTable = 4096, kLoadFetches = 4096;

__attribute__((noinline)) void FetchEntries(const uint32_t* table, const uint16_t* index,
                                            uint32_t* out) {
  for (size_t i = 0; i < kLoadFetches; ++i) out[i] = table[index[i]];
}

double LoadCostNs() {
  std::vector<uint32_t> table(kLoadTable / 4), out(kLoadFetches);
  std::vector<uint16_t> index(kLoadFetches);
  std::mt19937 rng(kSeed);
  for (uint32_t& t : table) t = rng();
  for (uint16_t& i : index) i = static_cast<uint16_t>(rng() % table.size());
  double best = 1e300;
  for (int pass = 0; pass < 200; ++pass) {
    const auto t0 = std::chrono::steady_clock::now();
    FetchEntries(table.data(), index.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, ns / kLoadFetches);
  }
  return best;
}

constexpr size_t kNodes3 = 17 * 17 * 17;

__attribute__((noinline)) void LookUpNodes(const uint32_t* nodes, const uint8_t* rgb,
                                           uint32_t* cmyk, size_t pixels) {
  for (size_t p = 0; p < pixels; ++p, rgb += 3) {
    // The node at or below each sample: 256 levels over 16 cells of 16.
    cmyk[p] = nodes[(rgb[0] >> 4) * 289u + (rgb[1] >> 4) * 17u + (rgb[2] >> 4)];
  }
}

// Megapixels per second of the look-up ceiling on the bench's own RGB pixels, fastest of 5 passes.
double LookUpCeilingMpix() {
  std::vector<uint32_t> nodes(kNodes3);
  std::mt19937 rng(kSeed);
  for (uint32_t& n : nodes) n = rng();
  const std::vector<uint8_t>& rgb = BenchPixels<uint8_t>(3);
  std::vector<uint32_t> out(static_cast<size_t>(kPixels));
  double best = 1e300;
  for (int pass = 0; pass < 5; ++pass) {
    const auto t0 = std::chrono::steady_clock::now();
    LookUpNodes(nodes.data(), rgb.data(), out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    best = std::min(
        best,
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  return static_cast<double>(kPixels) / best;
}

// Passes everything to the reporter the command line chose and keeps, per benchmark, the figure
// the table needs: the median when repetitions are aggregated, else the last plain run.
class PairTableReporter : public benchmark::BenchmarkReporter {
 public:
  explicit PairTableReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

  void ReportRuns(const std::vector<Run>& runs) override {
    display_->ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!median && r.run_type != Run::RT_Iteration) continue;
      // Thread counts share a function name; their figures are kept under the whole run name.
      const std::string key = r.run_name.function_name == "BM_SharedTranslate8"
                                  ? r.run_name.str()
                                  : r.run_name.function_name;
      Figure& f = figures_[key];
      if (f.from_median && !median) continue;
      const auto rate = r.counters.find("Mpix/s");
      f.value = rate != r.counters.end() ? rate->second.value : r.GetAdjustedCPUTime();
      f.from_median = median;
    }
  }

  void Finalize() override {
    display_->Finalize();
    PrintTable();
    PrintThreads();
  }

 private:
  struct Figure {
    double value = 0;
    bool from_median = false;
  };

  // "12.34" or "-" when the benchmark did not run.
  std::string Cell(const std::string& name) const {
    const auto it = figures_.find(name);
    if (it == figures_.end()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", it->second.value);
    return text;
  }

  std::string Ratio(const std::string& ours, const std::string& theirs) const {
    const auto a = figures_.find(ours), b = figures_.find(theirs);
    if (a == figures_.end() || b == figures_.end() || b->second.value <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a->second.value / b->second.value);
    return text;
  }

  // On the console after the runs; on stderr when the output is JSON or CSV, to keep it parseable.
  void PrintTable() const {
    if (figures_.empty()) return;
    std::FILE* out =
        dynamic_cast<benchmark::ConsoleReporter*>(display_) != nullptr ? stdout : stderr;
    std::fprintf(out,
                 "\nnovra vs Little CMS %d on %s pixels (CPU time; medians when repetitions are "
                 "aggregated)\n"
                 "%-12s %4s | %11s %11s %11s | %11s %11s %11s\n",
                 LCMS_VERSION, kGradient ? "gradient" : "pseudo-random", "case", "bits",
                 "create ms", "lcms ms", "novra/lcms", "Mpix/s", "lcms", "novra/lcms");
    for (const Case& c : kCases) {
      for (int bits : {8, 16}) {
        if ((bits == 8 && !c.eight) || (bits == 16 && !c.sixteen)) continue;
        const std::string tail = std::to_string(bits) + "/" + c.name + "/";
        const std::string create = "BM_Create" + tail, translate = "BM_Translate" + tail;
        std::fprintf(out, "%-12s %4d | %11s %11s %11s | %11s %11s %11s\n", c.name, bits,
                     Cell(create + "novra").c_str(), Cell(create + "lcms").c_str(),
                     Ratio(create + "novra", create + "lcms").c_str(),
                     Cell(translate + "novra").c_str(), Cell(translate + "lcms").c_str(),
                     Ratio(translate + "novra", translate + "lcms").c_str());
      }
    }
    std::fprintf(out,
                 "(creation: novra/lcms below 1 means novra is faster; throughput: above 1)\n");
    const double load_ns = LoadCostNs();
    const double limit = 1e3 / (kLoadsPerPixel * load_ns);
    const double ceiling = LookUpCeilingMpix();
    const auto rgb_cmyk = figures_.find("BM_Translate8/RgbToCmyk/novra");
    const double measured = rgb_cmyk != figures_.end() ? rgb_cmyk->second.value : 0.0;
    std::fprintf(out, "8-bit RgbToCmyk against two ceilings%s:\n",
                 measured > 0 ? "" : " (not measured in this run)");
    std::fprintf(out, "  load limit (the estimate): %.0f Mpix/s, %d loads of %.3f ns", limit,
                 kLoadsPerPixel, load_ns);
    if (measured > 0)
      std::fprintf(out, "; measured %.1f, %.0f %% of it", measured, 100.0 * measured / limit);
    std::fprintf(out, "\n  look-up ceiling: %.0f Mpix/s, one 17^3 node a pixel", ceiling);
    if (measured > 0)
      std::fprintf(out, "; measured %.1f, %.0f %% of it", measured, 100.0 * measured / ceiling);
    std::fprintf(out, "\n");
    benchkit::PrintPlans(out);
    std::fflush(out);
  }

  // Total throughput of one shared transform over the thread counts that ran.
  void PrintThreads() const {
    std::FILE* out =
        dynamic_cast<benchmark::ConsoleReporter*>(display_) != nullptr ? stdout : stderr;
    const auto one = figures_.find("BM_SharedTranslate8/real_time/threads:1");
    if (one == figures_.end()) return;
    std::fprintf(out, "\none shared 8-bit RGB -> CMYK transform, total Mpix/s (wall time)\n");
    for (int threads : {1, 2, 4, 8}) {
      const auto it =
          figures_.find("BM_SharedTranslate8/real_time/threads:" + std::to_string(threads));
      if (it == figures_.end()) continue;
      std::fprintf(out, "%2d threads: %8.2f  (%.2fx one thread)\n", threads, it->second.value,
                   it->second.value / one->second.value);
    }
    std::fflush(out);
  }

  benchmark::BenchmarkReporter* display_;
  std::map<std::string, Figure> figures_;
};

void RegisterAll() {
  for (const Case& c : kCases) {
    for (int bits : {8, 16}) {
      if ((bits == 8 && !c.eight) || (bits == 16 && !c.sixteen)) continue;
      const bool sixteen = bits == 16;
      const std::string tail = std::to_string(bits) + "/" + c.name + "/";
      benchmark::RegisterBenchmark(("BM_Create" + tail + "novra").c_str(), BM_CreateNovra, c,
                                   sixteen)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_Create" + tail + "lcms").c_str(), BM_CreateLcms, c, sixteen)
          ->Unit(benchmark::kMillisecond);
      if (sixteen) {
        benchmark::RegisterBenchmark(("BM_Translate" + tail + "novra").c_str(),
                                     BM_TranslateNovra<uint16_t>, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Translate" + tail + "lcms").c_str(),
                                     BM_TranslateLcms<uint16_t>, c)
            ->Unit(benchmark::kMillisecond);
      } else {
        benchmark::RegisterBenchmark(("BM_Translate" + tail + "novra").c_str(),
                                     BM_TranslateNovra<uint8_t>, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Translate" + tail + "lcms").c_str(),
                                     BM_TranslateLcms<uint8_t>, c)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace
}  // namespace novra

int main(int argc, char** argv) {
  novra::benchkit::LimitCpuFromEnvironment();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  novra::RegisterAll();
  benchmark::RegisterBenchmark("BM_SharedTranslate8", novra::BM_SharedTranslate8)
      ->Threads(1)
      ->Threads(2)
      ->Threads(4)
      ->Threads(8)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  novra::PairTableReporter reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
