// What finding a junction's two black points costs a transform's creation, next to Little CMS
// finding the same ones: the destination black of a printer is a round trip of 256 colours
// through two of its tables, the part of black-point compensation that is not a lattice pass.
// Then whole 16-bit creations with and without the compensation, sRGB into default_cmyk.icc and
// default_cmyk.icc into ps_cmyk.icc, relative colorimetric, next to Little CMS's with its flag.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "color/black_point.h"
#include "color/pcs_connection.h"
#include "profile/profile.h"
#include "tests/support/system_profiles.h"
#include "transform/lattice_sampler.h"
#include "transform/print_options.h"

namespace {

using novra::BlackPoint;
using novra::ProfileHandle;

struct Subject {
  std::vector<uint8_t> bytes;
  ProfileHandle ours = nullptr;
  cmsHPROFILE theirs = nullptr;
};

// Opened once for the whole run; memory images stay alive with the handles.
Subject* Open(const std::string& name) {
  auto* s = new Subject;
  const std::string path = novra::testkit::FindSystemProfilePath(name);
  if (path.empty()) return s;
  s->bytes = novra::testkit::ReadWholeFile(path);
  const auto size = static_cast<uint32_t>(s->bytes.size());
  s->ours = novra::OpenProfile(novra::kModeMemory, s->bytes.data(), size);
  s->theirs = cmsOpenProfileFromMem(s->bytes.data(), size);
  return s;
}

Subject* Profile(int which) {
  static Subject* cmyk = Open("default_cmyk.icc");
  static Subject* press = Open("ps_cmyk.icc");
  static Subject* srgb = Open("srgb.icc");
  return which == 0 ? cmyk : which == 1 ? press : srgb;
}

const char* kNames[2] = {"default_cmyk", "ps_cmyk"};

// range(0): the profile; range(1): the intent.
void BM_DestinationBlackNovra(benchmark::State& state) {
  Subject* s = Profile(static_cast<int>(state.range(0)));
  if (s->ours == nullptr) {
    state.SkipWithError("profile not installed");
    return;
  }
  const auto intent = static_cast<int32_t>(state.range(1));
  for (auto _ : state) {
    BlackPoint bp;
    if (novra::DetectDestinationBlackPoint(s->ours, intent, &bp) != novra::kErrNone) {
      state.SkipWithError("detection failed");
      break;
    }
    benchmark::DoNotOptimize(bp);
  }
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_DestinationBlackNovra)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_DestinationBlackLcms(benchmark::State& state) {
  Subject* s = Profile(static_cast<int>(state.range(0)));
  if (s->theirs == nullptr) {
    state.SkipWithError("profile not installed");
    return;
  }
  const auto intent = static_cast<cmsUInt32Number>(state.range(1));
  for (auto _ : state) {
    cmsCIEXYZ xyz;
    cmsDetectDestinationBlackPoint(&xyz, s->theirs, intent, 0);
    benchmark::DoNotOptimize(xyz);
  }
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_DestinationBlackLcms)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

// range(0): 0 sRGB into default_cmyk, 1 default_cmyk into ps_cmyk; range(1): compensation.
const int kChains[2][2] = {{2, 0}, {0, 1}};
const char* kChainNames[2] = {"srgb->default_cmyk", "default_cmyk->ps_cmyk"};

void BM_BuildNovra(benchmark::State& state) {
  const int* chain = kChains[state.range(0)];
  Subject* a = Profile(chain[0]);
  Subject* b = Profile(chain[1]);
  if (a->ours == nullptr || b->ours == nullptr) {
    state.SkipWithError("profile not installed");
    return;
  }
  const ProfileHandle p[2] = {a->ours, b->ours};
  const int32_t intents[2] = {1, 1};
  const uint32_t options[1] = {novra::ConnectAuto};
  novra::PrintOptions print;
  print.bpc_junctions = state.range(1) != 0 ? 1u : 0u;
  for (auto _ : state) {
    novra::ErrorCode e = novra::kErrNone;
    novra::RecordPtr r = novra::BuildLattice16(p, intents, options, 2, print, &e);
    if (!r) {
      state.SkipWithError("build failed");
      break;
    }
    benchmark::DoNotOptimize(r.get());
  }
  state.SetLabel(kChainNames[state.range(0)]);
}
BENCHMARK(BM_BuildNovra)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_BuildLcms(benchmark::State& state) {
  const int* chain = kChains[state.range(0)];
  Subject* a = Profile(chain[0]);
  Subject* b = Profile(chain[1]);
  if (a->theirs == nullptr || b->theirs == nullptr) {
    state.SkipWithError("profile not installed");
    return;
  }
  const cmsUInt32Number in = state.range(0) == 0 ? TYPE_RGB_16 : TYPE_CMYK_16;
  const cmsUInt32Number flags = state.range(1) != 0 ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
  for (auto _ : state) {
    cmsHTRANSFORM t = cmsCreateTransform(a->theirs, in, b->theirs, TYPE_CMYK_16,
                                         INTENT_RELATIVE_COLORIMETRIC, flags);
    if (t == nullptr) {
      state.SkipWithError("creation failed");
      break;
    }
    cmsDeleteTransform(t);
  }
  state.SetLabel(kChainNames[state.range(0)]);
}
BENCHMARK(BM_BuildLcms)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
