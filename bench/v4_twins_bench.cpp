// How alike a version-4 display profile and its version-2 twin print. Each twin is joined to
// Ghostscript's CMYK printer profile in a 16-bit transform (automatic connection, the same intent
// on both profiles) and the two CMYK results of every RGB input are read back to Lab through the
// printer profile's relative colorimetric A-to-B table with Little CMS, then compared with
// CIEDE2000. Twins that describe the same colour space should print the same, so the differences
// measure what the profile version alone changes.
//
// Before the benchmarks it prints one line per pair and intent: mean and maximum difference over
// a 17-point grid plus pseudo-random colours, the input of the largest, and the CMYK both twins
// give pure blue. The benchmarks then time the two creations of each line. Pairs whose files are
// not installed are skipped with the reason.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "novra/px2.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

constexpr int kGridSteps = 17;
constexpr int kRandomColours = 3000;
constexpr uint32_t kSeed = 20240611;
// The agreement asked of twins at every intent.
constexpr double kMeanTarget = 0.3;
constexpr double kMaxTarget = 2.0;

struct Pair {
  const char* name;
  const char* v4_file;  // colord's version-4 file
  const char* v2_file;  // the version-2 file of the same space
};

const Pair kPairs[] = {
    {"sRGB", "sRGB.icc", "sRGB.icc"},
    {"AdobeRGB", "AdobeRGB1998.icc", "compatibleWithAdobeRGB1998.icc"},
};

const char* const kIntentNames[4] = {"perceptual", "relative", "saturation", "absolute"};

// The installed file of that name and major version, colord's for version 4; empty when none.
std::vector<uint8_t> ProfileBytes(const char* file_name, uint32_t major) {
  for (const testkit::SystemProfile& p : testkit::SystemProfiles()) {
    if (p.file_name != file_name || (p.version >> 24) != major) continue;
    if (major == 4 && p.path.find("colord") == std::string::npos) continue;
    return testkit::ReadWholeFile(p.path);
  }
  return {};
}

std::vector<uint8_t> PrinterBytes() {
  const std::string path = testkit::FindSystemProfilePath("default_cmyk.icc");
  return path.empty() ? std::vector<uint8_t>{} : testkit::ReadWholeFile(path);
}

// The RGB inputs: the 17-point grid (red slowest), then pseudo-random colours.
const std::vector<uint16_t>& Inputs() {
  static const std::vector<uint16_t> inputs = [] {
    std::vector<uint16_t> v;
    for (int r = 0; r < kGridSteps; ++r) {
      for (int g = 0; g < kGridSteps; ++g) {
        for (int b = 0; b < kGridSteps; ++b) {
          for (int c : {r, g, b}) v.push_back(static_cast<uint16_t>(c * 65535 / (kGridSteps - 1)));
        }
      }
    }
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<uint32_t> pick(0, 0xFFFF);
    for (int i = 0; i < 3 * kRandomColours; ++i) v.push_back(static_cast<uint16_t>(pick(rng)));
    return v;
  }();
  return inputs;
}

size_t InputCount() { return Inputs().size() / 3; }

// Pure blue (0, 0, 65535): the last node of the grid's first row.
constexpr size_t kBlue = kGridSteps - 1;

// A twin and the printer, opened from memory; closed on scope exit.
struct Sequence {
  std::vector<uint8_t> bytes[2];
  ProfileHandle profiles[2] = {nullptr, nullptr};
  std::string problem;

  Sequence(const char* file_name, uint32_t major) {
    bytes[0] = ProfileBytes(file_name, major);
    bytes[1] = PrinterBytes();
    if (bytes[0].empty() || bytes[1].empty()) {
      problem = std::string(bytes[0].empty() ? file_name : "default_cmyk.icc") + " (version " +
                std::to_string(major) + ") is not installed";
      return;
    }
    for (int i = 0; i < 2; ++i) {
      profiles[i] = PX2OpenICCProfile(PX2_MODE_MEMORY, bytes[i].data(),
                                      static_cast<uint32_t>(bytes[i].size()));
      if (profiles[i] == nullptr) {
        problem = "cannot open " + std::string(i == 0 ? file_name : "default_cmyk.icc");
        return;
      }
    }
  }
  ~Sequence() {
    for (ProfileHandle p : profiles) {
      if (p != nullptr) PX2CloseProfile(p);
    }
  }
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  PX2Handle Create(int32_t intent) const {
    const int32_t intents[2] = {intent, intent};
    return PX2CreateTransform(profiles, 2, intents, 2, nullptr, 0, PX2_TYPE_16BIT);
  }
};

// The CMYK of every input through one twin; empty on failure.
std::vector<uint16_t> Print(const Sequence& s, int32_t intent) {
  PX2Handle t = s.Create(intent);
  if (t == nullptr) return {};
  std::vector<uint16_t> cmyk(4 * InputCount());
  const int32_t ok =
      PX2TranslateColors16(t, Inputs().data(), static_cast<int32_t>(InputCount()), cmyk.data());
  PX2DeleteTransform(t);
  if (ok != 1) cmyk.clear();
  return cmyk;
}

struct Comparison {
  double mean = 0, max = 0;
  size_t worst = 0;
  std::string problem;
};

Comparison Compare(const Pair& pair, int32_t intent, uint16_t* blue_v4, uint16_t* blue_v2) {
  Comparison c;
  const Sequence v4(pair.v4_file, 4), v2(pair.v2_file, 2);
  if (!v4.problem.empty() || !v2.problem.empty()) {
    c.problem = v4.problem.empty() ? v2.problem : v4.problem;
    return c;
  }
  const std::vector<uint16_t> a = Print(v4, intent), b = Print(v2, intent);
  if (a.empty() || b.empty()) {
    c.problem = "creation or translation failed, error " + std::to_string(PX2GetLastError());
    return c;
  }
  const std::vector<uint8_t> printer = PrinterBytes();
  cmsHPROFILE p =
      cmsOpenProfileFromMem(printer.data(), static_cast<cmsUInt32Number>(printer.size()));
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM back = cmsCreateTransform(p, TYPE_CMYK_16, lab, TYPE_Lab_DBL,
                                          INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  const size_t n = InputCount();
  std::vector<cmsCIELab> la(n), lb(n);
  if (back != nullptr) {
    cmsDoTransform(back, a.data(), la.data(), static_cast<cmsUInt32Number>(n));
    cmsDoTransform(back, b.data(), lb.data(), static_cast<cmsUInt32Number>(n));
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
      const double d = cmsCIE2000DeltaE(&la[i], &lb[i], 1, 1, 1);
      sum += d;
      if (d > c.max) c.max = d, c.worst = i;
    }
    c.mean = sum / static_cast<double>(n);
    cmsDeleteTransform(back);
  } else {
    c.problem = "Little CMS cannot read the printer profile back";
  }
  cmsCloseProfile(lab);
  cmsCloseProfile(p);
  for (int k = 0; k < 4; ++k) {
    blue_v4[k] = a[4 * kBlue + k];
    blue_v2[k] = b[4 * kBlue + k];
  }
  return c;
}

int Percent(uint16_t v) { return static_cast<int>((v * 100 + 32767) / 65535); }

void PrintTable() {
  std::printf("version-4 twin against version-2 twin into default_cmyk.icc, 16-bit, automatic\n");
  std::printf("connection; CIEDE2000 of the CMYK read back (%zu colours)\n", InputCount());
  std::printf("%-9s %-10s %7s %7s  %-17s  %-15s  %-15s\n", "pair", "intent", "mean", "max",
              "worst RGB (8-bit)", "blue v4 CMYK %", "blue v2 CMYK %");
  bool met = true;
  for (const Pair& pair : kPairs) {
    for (int32_t intent = 0; intent < 4; ++intent) {
      uint16_t b4[4] = {}, b2[4] = {};
      const Comparison c = Compare(pair, intent, b4, b2);
      if (!c.problem.empty()) {
        std::printf("%-9s %-10s skipped: %s\n", pair.name, kIntentNames[intent], c.problem.c_str());
        continue;
      }
      const uint16_t* w = &Inputs()[3 * c.worst];
      char worst[32], blue4[32], blue2[32];
      std::snprintf(worst, sizeof(worst), "%d,%d,%d", w[0] >> 8, w[1] >> 8, w[2] >> 8);
      std::snprintf(blue4, sizeof(blue4), "%d/%d/%d/%d", Percent(b4[0]), Percent(b4[1]),
                    Percent(b4[2]), Percent(b4[3]));
      std::snprintf(blue2, sizeof(blue2), "%d/%d/%d/%d", Percent(b2[0]), Percent(b2[1]),
                    Percent(b2[2]), Percent(b2[3]));
      std::printf("%-9s %-10s %7.3f %7.3f  %-17s  %-15s  %-15s\n", pair.name, kIntentNames[intent],
                  c.mean, c.max, worst, blue4, blue2);
      met = met && c.mean <= kMeanTarget && c.max <= kMaxTarget;
    }
  }
  std::printf("target mean <= %.1f and max <= %.0f at every intent: %s\n\n", kMeanTarget,
              kMaxTarget, met ? "met" : "missed");
  std::fflush(stdout);
}

void BM_CreateTwins16(benchmark::State& state, const Pair& pair, int32_t intent) {
  const Sequence v4(pair.v4_file, 4), v2(pair.v2_file, 2);
  if (!v4.problem.empty()) return state.SkipWithError(v4.problem.c_str());
  if (!v2.problem.empty()) return state.SkipWithError(v2.problem.c_str());
  for (auto _ : state) {
    for (const Sequence* s : {&v4, &v2}) {
      PX2Handle t = s->Create(intent);
      if (t == nullptr) return state.SkipWithError("creation failed");
      PX2DeleteTransform(t);
    }
  }
}

void RegisterAll() {
  for (const Pair& pair : kPairs) {
    for (int32_t intent = 0; intent < 4; ++intent) {
      const std::string name =
          std::string("BM_CreateTwins16/") + pair.name + "/" + kIntentNames[intent];
      benchmark::RegisterBenchmark(name.c_str(), BM_CreateTwins16, pair, intent)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace
}  // namespace novra

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  novra::PrintTable();
  novra::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
