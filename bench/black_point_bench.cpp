// What finding a junction's two black points costs a transform's creation, next to Little CMS
// finding the same ones: the destination black of a printer is a round trip of 256 colours
// through two of its tables, the part of black-point compensation that is not a lattice pass.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "color/black_point.h"
#include "profile/profile.h"
#include "tests/support/system_profiles.h"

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
  return which == 0 ? cmyk : press;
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

}  // namespace

BENCHMARK_MAIN();
