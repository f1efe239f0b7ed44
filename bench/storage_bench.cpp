// Storing a finished transform in the forms other systems read, in milliseconds per call, single
// thread: novra's device-link export (PX2SaveTransformToIcc) next to Little CMS's
// cmsTransform2DeviceLink + cmsSaveProfileToFile for the same RGB → CMYK profile pair (sRGB.icc to
// default_cmyk.icc, perceptual), measured in the same run; and novra's hardware-table writer in
// buffer and file mode. Both engines build their transform once, outside the timed loop, and write
// to the same scratch directory. Little CMS is measured with its own grid choice and with the 17
// points novra's links always have.
//
// Profiles are found by file name under the standard colour directories; a missing one skips.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "novra/px2.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

constexpr const char* kSource = "sRGB.icc";
constexpr const char* kDestination = "default_cmyk.icc";

std::string ScratchPath(const char* name) {
  return "/tmp/novra_storage_bench_" + std::to_string(static_cast<long>(::getpid())) + "_" + name;
}

void RemoveOutputs(const std::string& path) {
  std::remove(path.c_str());
  std::remove((path + ".bak").c_str());
}

// A novra transform of the pair: type 0 (8-bit) or 1 (16-bit), widened to 3 → 4 when asked.
PX2Handle NovraTransform(bool sixteen, std::string* problem) {
  const std::string a = testkit::FindSystemProfilePath(kSource),
                    b = testkit::FindSystemProfilePath(kDestination);
  if (a.empty() || b.empty()) {
    *problem = "profiles not installed";
    return nullptr;
  }
  ProfileHandle p[2] = {PX2OpenICCProfile(PX2_MODE_FILE, a.c_str(), 0),
                        PX2OpenICCProfile(PX2_MODE_FILE, b.c_str(), 0)};
  const int32_t intent = 0;
  PX2Handle h =
      (p[0] && p[1]) ? PX2CreateTransform(p, 2, &intent, 1, nullptr, 0, sixteen ? 1 : 0) : nullptr;
  PX2CloseProfile(p[0]);
  PX2CloseProfile(p[1]);
  if (h == nullptr) *problem = "novra refused the pair";
  return h;
}

void BM_DeviceLinkNovra(benchmark::State& state, bool sixteen) {
  std::string problem;
  PX2Handle h = NovraTransform(sixteen, &problem);
  if (h == nullptr) {
    state.SkipWithError(problem.c_str());
    return;
  }
  const std::string path = ScratchPath(sixteen ? "novra16.icc" : "novra8.icc");
  const uint32_t type = sixteen ? PX2_LUT_MFT2 : PX2_LUT_MFT1;
  for (auto _ : state) {
    if (PX2SaveTransformToIcc(h, type, path.c_str()) != 1) {
      state.SkipWithError("export failed");
      break;
    }
  }
  RemoveOutputs(path);
  PX2DeleteTransform(h);
}

void BM_DeviceLinkLcms(benchmark::State& state, bool sixteen, bool grid17) {
  const std::string a = testkit::FindSystemProfilePath(kSource),
                    b = testkit::FindSystemProfilePath(kDestination);
  if (a.empty() || b.empty()) {
    state.SkipWithError("profiles not installed");
    return;
  }
  cmsHPROFILE p[2] = {cmsOpenProfileFromFile(a.c_str(), "r"),
                      cmsOpenProfileFromFile(b.c_str(), "r")};
  cmsHTRANSFORM t = cmsCreateTransform(p[0], sixteen ? TYPE_RGB_16 : TYPE_RGB_8, p[1],
                                       sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
  const std::string path = ScratchPath(sixteen ? "lcms16.icc" : "lcms8.icc");
  cmsUInt32Number flags = sixteen ? 0 : cmsFLAGS_8BITS_DEVICELINK;
  if (grid17) flags |= cmsFLAGS_GRIDPOINTS(17);
  if (t == nullptr) state.SkipWithError("Little CMS refused the pair");
  for (auto _ : state) {
    if (t == nullptr) break;
    // Version 2.1: a lut16 (or, with the 8-bit flag, lut8) device link like novra's.
    cmsHPROFILE link = cmsTransform2DeviceLink(t, 2.1, flags);
    if (link == nullptr || !cmsSaveProfileToFile(link, path.c_str())) {
      if (link) cmsCloseProfile(link);
      state.SkipWithError("Little CMS export failed");
      break;
    }
    cmsCloseProfile(link);
  }
  RemoveOutputs(path);
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(p[0]);
  cmsCloseProfile(p[1]);
}

void BM_HardwareTable(benchmark::State& state, bool file) {
  std::string problem;
  PX2Handle h = NovraTransform(false, &problem);
  if (h == nullptr || PX2ExpandTransform(h, 3, 4) != 1) {
    state.SkipWithError(h ? "widening failed" : problem.c_str());
    if (h) PX2DeleteTransform(h);
    return;
  }
  std::string path = ScratchPath("table.hlut");
  std::vector<uint8_t> buffer(PX2GetHWSize(h));
  for (auto _ : state) {
    const int32_t ok =
        file ? PX2SaveTransformToHW(h, PX2_MODE_FILE, path.data(), 0, 0)
             : PX2SaveTransformToHW(h, PX2_MODE_MEMORY, buffer.data(),
                                    static_cast<uint32_t>(buffer.size()), PX2_HW_ORDER_BIG_ENDIAN);
    if (ok != 1) {
      state.SkipWithError("hardware table failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  RemoveOutputs(path);
  PX2DeleteTransform(h);
}

void RegisterAll() {
  for (bool sixteen : {true, false}) {
    const std::string bits = sixteen ? "16" : "8";
    benchmark::RegisterBenchmark(("BM_DeviceLink" + bits + "/RgbToCmyk/novra").c_str(),
                                 BM_DeviceLinkNovra, sixteen)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_DeviceLink" + bits + "/RgbToCmyk/lcms").c_str(),
                                 BM_DeviceLinkLcms, sixteen, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_DeviceLink" + bits + "/RgbToCmyk/lcms_grid17").c_str(),
                                 BM_DeviceLinkLcms, sixteen, true)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_HardwareTable/buffer", BM_HardwareTable, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_HardwareTable/file", BM_HardwareTable, true)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace novra

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  novra::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
