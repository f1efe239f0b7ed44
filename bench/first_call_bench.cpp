// What a fresh process gets from the kernel path choice, per kernel shape, on streamed calls of
// pseudo-random pixels through transforms built from installed profiles: the speed of its first
// calls (the path choice included: the slices of those calls it converts under each path while it
// times them, and any trial on pixels of its own) and of its calls once the choice has settled,
// against every path forced on the same calls. The choice is made once per
// process, so each run of a case is a process of its own:
//
//   first_call_bench [--processes N] [--pixels P] [CASE...]   N fresh processes per case (3), P
//                                                              pixels per call (1 Mi), every case
//                                                              when none is named; then a table
//   first_call_bench --one CASE [--pixels P] [--force PATH]    one run, one line of figures
//   first_call_bench --list                                    the cases
//
// Pin it to one core (taskset -c N); the processes it starts inherit the pinning. Speeds are wall
// time, megapixels per second. In each process: the unforced calls from the first until one after
// the choice settled, each timed; then five rounds, each converting with the settled choice and
// with every path forced (one untimed call, then one timed, per path and round), whose medians give
// the settled speed and each forced path's. Both buffers are written before the first call, as a
// host's are, so that no call pays the first touch of their pages. The table gives, per shape over
// the processes, each forced path's median, the paths chosen first and settled, how fast the path
// chosen first runs against the best forced path, and the first call's speed, and the slowest
// call's before the choice settled (a call that ran a part of the settling trial), against the
// settled speed. A first call is slower than a settled one in any fresh process, chosen or forced:
// its tables come from memory and its code is cold. So the table also runs N more processes per
// shape with the best forced path from their first call on, and gives the chosen first call
// against theirs: the part of the first call's loss that the choice itself costs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/cpu_testing.h"
#include "bench/plan_report.h"
#include "novra/px2.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

struct Case {
  const char* name;
  const char* source;
  const char* destination;
  int in, out;
  uint32_t type;  // PX2_TYPE_*
  KernelShape shape;
};

constexpr KernelShape Lattice(int bytes, int in, int out) {
  return {KernelKind::kLattice, bytes, in, out};
}
constexpr KernelShape Matrix(int bytes) { return {KernelKind::kMatrix, bytes, 3, 3}; }

// Every kernel shape, from version-2 profiles: a lattice forced on two matrix/TRC profiles gives
// the 3->3 lattices.
const Case kCases[] = {
    {"lattice8-3-3", "sRGB.icc", "a98.icc", 3, 3, PX2_TYPE_LATTICE_8BIT, Lattice(1, 3, 3)},
    {"lattice8-3-4", "sRGB.icc", "default_cmyk.icc", 3, 4, PX2_TYPE_8BIT, Lattice(1, 3, 4)},
    {"lattice8-4-3", "default_cmyk.icc", "sRGB.icc", 4, 3, PX2_TYPE_8BIT, Lattice(1, 4, 3)},
    {"lattice8-4-4", "default_cmyk.icc", "ps_cmyk.icc", 4, 4, PX2_TYPE_8BIT, Lattice(1, 4, 4)},
    {"lattice16-3-3", "sRGB.icc", "a98.icc", 3, 3, PX2_TYPE_LATTICE_16BIT, Lattice(2, 3, 3)},
    {"lattice16-3-4", "sRGB.icc", "default_cmyk.icc", 3, 4, PX2_TYPE_16BIT, Lattice(2, 3, 4)},
    {"lattice16-4-3", "default_cmyk.icc", "sRGB.icc", 4, 3, PX2_TYPE_16BIT, Lattice(2, 4, 3)},
    {"lattice16-4-4", "default_cmyk.icc", "ps_cmyk.icc", 4, 4, PX2_TYPE_16BIT, Lattice(2, 4, 4)},
    {"matrix8", "sRGB.icc", "a98.icc", 3, 3, PX2_TYPE_8BIT, Matrix(1)},
    {"matrix16", "sRGB.icc", "a98.icc", 3, 3, PX2_TYPE_16BIT, Matrix(2)},
};

using Clock = std::chrono::steady_clock;

ProfileHandle Open(const char* name, std::vector<uint8_t>* bytes) {
  const std::string path = testkit::FindSystemProfilePath(name);
  if (path.empty()) return nullptr;
  *bytes = testkit::ReadWholeFile(path);
  return PX2OpenICCProfile(PX2_MODE_MEMORY, bytes->data(), uint32_t(bytes->size()));
}

template <class Sample>
void Fill(std::vector<Sample>* src, std::vector<Sample>* dst, size_t pixels, int in, int out) {
  src->resize(pixels * size_t(in));
  dst->assign(pixels * size_t(out), 0);  // touched before the first call, as a host's buffer is
  uint64_t s = 0x2545F4914F6CDD1Dull;
  for (Sample& v : *src) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    v = static_cast<Sample>(z ^ (z >> 31));
  }
}

struct Calls {
  const Case& c;
  PX2Handle handle;
  int32_t pixels;
  std::vector<uint8_t> src8, dst8;
  std::vector<uint16_t> src16, dst16;

  // Mpix/s of one call.
  double Call() {
    const Clock::time_point t0 = Clock::now();
    const int32_t ok = c.shape.sample_bytes == 1
                           ? PX2TranslateColors8(handle, src8.data(), pixels, dst8.data())
                           : PX2TranslateColors16(handle, src16.data(), pixels, dst16.data());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (ok != 1) {
      std::fprintf(stderr, "%s: translation failed\n", c.name);
      std::exit(1);
    }
    return pixels / 1e6 / s;
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One process's run of a case, as one line:
//   first=PATH settled=PATH settled_at=N calls=A,B,... settled_mpix=X first_us=T part_us=T
//   PATH=X ... (each forced path's median)
// first_us is the time the first call spent choosing (any slices it converted included), part_us
// the most a later call spent on the settling trial (its slices included).
//
// With `from_start` other than kNone the process runs that path from its first call instead, with
// no choice made: three calls, printed as forced_calls=A,B,C. Its first call pays what any fresh
// process pays (tables and buffers fresh from memory, code not yet in the caches), so the chosen
// path's first call measured against it gives what choosing costs, apart from that.
int RunOne(const Case& c, int32_t pixels, ForcedPath from_start) {
  std::vector<uint8_t> bytes[2];
  ProfileHandle profiles[2] = {Open(c.source, &bytes[0]), Open(c.destination, &bytes[1])};
  if (profiles[0] == nullptr || profiles[1] == nullptr) {
    std::printf("skipped: %s or %s is not installed\n", c.source, c.destination);
    return 0;
  }
  const int32_t intents[2] = {PX2_INTENT_PERCEPTUAL, PX2_INTENT_PERCEPTUAL};
  Calls run{c, PX2CreateTransform(profiles, 2, intents, 2, nullptr, 0, c.type), pixels, {}, {}, {},
            {}};
  if (run.handle == nullptr) {
    std::printf("skipped: creation failed, error %u\n", PX2GetLastError());
    return 1;
  }
  if (c.shape.sample_bytes == 1) {
    Fill(&run.src8, &run.dst8, size_t(pixels), c.in, c.out);
  } else {
    Fill(&run.src16, &run.dst16, size_t(pixels), c.in, c.out);
  }
  if (from_start != ForcedPath::kNone) {
    ForcePathForTest(from_start);
    std::printf("forced_calls=");
    for (int i = 0; i < 3; ++i) std::printf("%s%.1f", i ? "," : "", run.Call());
    std::printf("\n");
    ForcePathForTest(ForcedPath::kNone);
    PX2DeleteTransform(run.handle);
    PX2CloseProfile(profiles[0]);
    PX2CloseProfile(profiles[1]);
    return 0;
  }
  std::vector<double> calls;
  TrialFigures first_figures = {};
  ForcedPath first_choice = ForcedPath::kNone;
  int settled_at = 0;
  while (calls.size() < 128) {
    calls.push_back(run.Call());
    if (calls.size() == 1) {
      first_choice = ChosenPath(c.shape);
      TrialFiguresOf(c.shape, &first_figures);
    }
    if (settled_at == 0 && ChoiceSettled(c.shape)) settled_at = int(calls.size());
    if (settled_at != 0 && int(calls.size()) > settled_at) break;
  }
  if (first_choice == ForcedPath::kNone) {
    std::printf("skipped: the transform did not run the %s kernels\n",
                benchkit::ShapeName(c.shape).c_str());
    return 1;
  }
  const PathChoices choices = CandidatePaths(c.shape, Cpu());
  std::vector<double> settled, forced[kPathCount];
  for (int round = 0; round < 5; ++round) {
    for (int i = -1; i < choices.count; ++i) {
      ForcePathForTest(i < 0 ? ForcedPath::kNone : choices.path[i]);
      run.Call();
      (i < 0 ? settled : forced[int(choices.path[i])]).push_back(run.Call());
    }
  }
  ForcePathForTest(ForcedPath::kNone);
  TrialFigures figures = {};
  TrialFiguresOf(c.shape, &figures);
  std::printf("first=%s settled=%s settled_at=%d calls=", PathName(first_choice),
              PathName(ChosenPath(c.shape)), settled_at);
  for (size_t i = 0; i < calls.size(); ++i) std::printf("%s%.1f", i ? "," : "", calls[i]);
  std::printf(" settled_mpix=%.1f first_us=%.0f part_us=%.0f", Median(settled),
              figures.first_cost_us, figures.settling_part_us);
  for (int i = 0; i < choices.count; ++i) {
    std::printf(" %s=%.1f", PathName(choices.path[i]), Median(forced[int(choices.path[i])]));
  }
  std::printf(" first_trial_ns=");
  for (int i = 0; i < choices.count; ++i) {
    std::printf("%s%s:%.2f", i ? "," : "", PathName(choices.path[i]),
                first_figures.ns_per_pixel[int(choices.path[i])]);
  }
  std::printf("\n");
  PX2DeleteTransform(run.handle);
  PX2CloseProfile(profiles[0]);
  PX2CloseProfile(profiles[1]);
  return 0;
}

// A parsed line of RunOne.
struct Result {
  std::map<std::string, std::string> fields;
  double Number(const std::string& key) const {
    const auto it = fields.find(key);
    return it == fields.end() ? 0 : std::atof(it->second.c_str());
  }
  std::string Text(const std::string& key) const {
    const auto it = fields.find(key);
    return it == fields.end() ? "" : it->second;
  }
  std::vector<double> CallRates() const {
    std::vector<double> v;
    const std::string s = Text("calls");
    for (size_t at = 0; at < s.size();) {
      size_t end = s.find(',', at);
      if (end == std::string::npos) end = s.size();
      v.push_back(std::atof(s.substr(at, end - at).c_str()));
      at = end + 1;
    }
    return v;
  }
};

Result Parse(const std::string& line) {
  Result r;
  for (size_t at = 0; at < line.size();) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    const std::string word = line.substr(at, end - at);
    const size_t eq = word.find('=');
    if (eq != std::string::npos) r.fields[word.substr(0, eq)] = word.substr(eq + 1);
    at = end + 1;
  }
  return r;
}

std::string Range(const std::vector<double>& v) {
  if (v.empty()) return "-";
  char text[48];
  std::snprintf(text, sizeof text, "%.2f-%.2f", *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

// "avx512-vbmi 3/3" or "avx2-staged 2/3, avx512-gather 1/3".
std::string Counts(const std::vector<std::string>& names) {
  std::map<std::string, int> count;
  for (const std::string& n : names) ++count[n];
  std::string s;
  for (const auto& [name, n] : count) {
    if (!s.empty()) s += ", ";
    s += name + " " + std::to_string(n) + "/" + std::to_string(names.size());
  }
  return s;
}

int RunTable(const std::vector<const Case*>& cases, int processes, int32_t pixels) {
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 1;
  self[len] = 0;
  std::printf("%d fresh processes per case, %d pixels a call; load average at start:", processes,
              pixels);
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    char load[64] = {};
    if (std::fgets(load, sizeof load, f) != nullptr) std::printf(" %s", load);
    std::fclose(f);
  }
  std::printf("\n");
  struct Row {
    std::string shape;
    std::vector<std::string> paths;  // forced, in the order of the shape's choices
    std::map<std::string, std::vector<double>> forced;
    std::vector<std::string> first, settled;
    std::vector<double> first_vs_best, first_call, worst_call, part_us, settled_at;
    std::vector<double> first_call_ratio_source;  // each process's first call, Mpix/s
    std::vector<double> first_vs_forced_first;
    std::string forced_first_path;
    double forced_first_mpix = 0;
  };
  std::vector<Row> rows;
  for (const Case* c : cases) {
    Row row;
    row.shape = benchkit::ShapeName(c->shape);
    const PathChoices choices = CandidatePaths(c->shape, Cpu());
    for (int i = 0; i < choices.count; ++i) row.paths.push_back(PathName(choices.path[i]));
    for (int p = 0; p < processes; ++p) {
      const std::string command =
          std::string(self) + " --one " + c->name + " --pixels " + std::to_string(pixels);
      std::FILE* child = popen(command.c_str(), "r");
      if (child == nullptr) return 1;
      char line[4096] = {};
      const bool got = std::fgets(line, sizeof line, child) != nullptr;
      pclose(child);
      std::string text = got ? line : "";
      if (!text.empty() && text.back() == '\n') text.pop_back();
      std::printf("%-14s %s\n", c->name, text.c_str());
      std::fflush(stdout);
      const Result r = Parse(text);
      if (r.Text("first").empty()) continue;
      double best = 0;
      for (const std::string& path : row.paths) {
        row.forced[path].push_back(r.Number(path));
        best = std::max(best, r.Number(path));
      }
      row.first.push_back(r.Text("first"));
      row.settled.push_back(r.Text("settled"));
      if (best > 0) row.first_vs_best.push_back(r.Number(r.Text("first")) / best);
      const std::vector<double> calls = r.CallRates();
      const double settled = r.Number("settled_mpix");
      if (!calls.empty()) row.first_call_ratio_source.push_back(calls[0]);
      if (!calls.empty() && settled > 0) {
        row.first_call.push_back(calls[0] / settled);
        row.worst_call.push_back(*std::min_element(calls.begin(), calls.end()) / settled);
      }
      row.part_us.push_back(r.Number("part_us"));
      row.settled_at.push_back(r.Number("settled_at"));
    }
    // Fresh processes running the best forced path from their first call: how fast a first call
    // is with no choice to make.
    std::string best_path;
    double best_median = 0;
    for (const std::string& path : row.paths) {
      const double m = Median(row.forced[path]);
      if (m > best_median) best_median = m, best_path = path;
    }
    std::vector<double> forced_first;
    for (int p = 0; p < processes && !best_path.empty(); ++p) {
      const std::string command = std::string(self) + " --one " + c->name + " --pixels " +
                                  std::to_string(pixels) + " --force " + best_path;
      std::FILE* child = popen(command.c_str(), "r");
      if (child == nullptr) return 1;
      char line[4096] = {};
      const bool got = std::fgets(line, sizeof line, child) != nullptr;
      pclose(child);
      const Result r = Parse(got ? line : "");
      const std::string calls = r.Text("forced_calls");
      if (!calls.empty()) forced_first.push_back(std::atof(calls.c_str()));
    }
    if (!forced_first.empty()) {
      const double reference = Median(forced_first);
      for (const double ratio : row.first_call_ratio_source) {
        row.first_vs_forced_first.push_back(ratio / reference);
      }
      row.forced_first_path = best_path;
      row.forced_first_mpix = reference;
    }
    rows.push_back(row);
  }
  std::printf(
      "\nper shape, over the processes: each forced path's median Mpix/s; the paths chosen first "
      "and settled; the path chosen first, forced, against the best forced path; the first call, "
      "and the slowest before settling, against the settled speed (min-max); the call that "
      "settled the choice (min-max; 0: none of the calls)\n");
  for (const Row& row : rows) {
    std::printf("%-15s", row.shape.c_str());
    for (const std::string& path : row.paths) {
      std::printf(" %s %.1f", path.c_str(), Median(row.forced.at(path)));
    }
    std::printf(
        "\n%15s first: %s | settled: %s | first choice/best %s | first call/settled %s | "
        "slowest call/settled %s | settled at call %.0f-%.0f | most a later call spent on the "
        "trial %.0f us\n",
        "", Counts(row.first).c_str(), Counts(row.settled).c_str(),
        Range(row.first_vs_best).c_str(), Range(row.first_call).c_str(),
        Range(row.worst_call).c_str(),
        row.settled_at.empty() ? 0
                               : *std::min_element(row.settled_at.begin(), row.settled_at.end()),
        row.settled_at.empty() ? 0
                               : *std::max_element(row.settled_at.begin(), row.settled_at.end()),
        row.part_us.empty() ? 0 : *std::max_element(row.part_us.begin(), row.part_us.end()));
    if (!row.forced_first_path.empty()) {
      std::printf("%15s first call/first call of %s forced in fresh processes (%.1f) %s\n", "",
                  row.forced_first_path.c_str(), row.forced_first_mpix,
                  Range(row.first_vs_forced_first).c_str());
    }
  }
  benchkit::PrintPlans(stdout);  // the processor line (this process converts nothing)
  return 0;
}

}  // namespace
}  // namespace novra

int main(int argc, char** argv) {
  novra::benchkit::LimitCpuFromEnvironment();
  using novra::Case;
  using novra::kCases;
  int processes = 3;
  int32_t pixels = int32_t(1) << 20;
  const char* one = nullptr;
  novra::ForcedPath forced = novra::ForcedPath::kNone;
  std::vector<const Case*> cases;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list") {
      for (const Case& c : kCases) std::printf("%s\n", c.name);
      return 0;
    }
    if ((arg == "--processes" || arg == "--pixels" || arg == "--one" || arg == "--force") &&
        i + 1 < argc) {
      const char* value = argv[++i];
      const long n = std::strtol(value, nullptr, 10);
      if (arg == "--one") {
        one = value;
      } else if (arg == "--force") {
        for (const novra::ForcedPath p : novra::kForcedPaths) {
          if (std::strcmp(value, novra::PathName(p)) == 0) forced = p;
        }
        if (forced == novra::ForcedPath::kNone) {
          std::fprintf(stderr, "no path %s\n", value);
          return 2;
        }
      } else if (arg == "--processes" && n > 0 && n <= 100) {
        processes = int(n);
      } else if (arg == "--pixels" && n >= 8 && n <= (1L << 24)) {
        pixels = int32_t(n);
      } else {
        std::fprintf(stderr, "bad %s %s\n", arg.c_str(), value);
        return 2;
      }
      continue;
    }
    const Case* found = nullptr;
    for (const Case& c : kCases) {
      if (arg == c.name) found = &c;
    }
    if (found == nullptr) {
      std::fprintf(stderr, "no case %s (--list names them)\n", arg.c_str());
      return 2;
    }
    cases.push_back(found);
  }
  if (one != nullptr) {
    for (const Case& c : kCases) {
      if (std::strcmp(one, c.name) == 0) return novra::RunOne(c, pixels, forced);
    }
    std::fprintf(stderr, "no case %s\n", one);
    return 2;
  }
  if (cases.empty()) {
    for (const Case& c : kCases) cases.push_back(&c);
  }
  return novra::RunTable(cases, processes, pixels);
}
