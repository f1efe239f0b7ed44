#include "tools/novra/parallel_translate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tools/novra/failure.h"

namespace novra_tool {
namespace {

// About a quarter of a megapixel per band: enough to amortise a call, small enough that the last
// bands spread evenly over the threads.
constexpr uint64_t kBandPixels = 1 << 18;

struct Shared {
  const TranslateJob* job;
  uint32_t band_rows;
  uint32_t bands;
  std::atomic<uint32_t> next{0};
  std::atomic<uint32_t> done{0};
  std::atomic<bool> failed{false};
  std::atomic<uint32_t> error{0};
};

// A worker's widening and narrowing buffers, sized before any thread starts so that running out
// of memory is reported on the calling thread.
struct Scratch {
  std::vector<uint16_t> in16, out16;
};

void Worker(Shared* s, Scratch* scratch) {
  const TranslateJob& job = *s->job;
  const Image& src = *job.source;
  Image& dst = *job.destination;
  const bool widen = job.transform_depth == 16 && src.depth == 8;
  const bool narrow = job.transform_depth == 16 && dst.depth == 8;
  std::vector<uint16_t>& in16 = scratch->in16;
  std::vector<uint16_t>& out16 = scratch->out16;
  PX2Handle t = job.transform->handle();

  for (;;) {
    const uint32_t band = s->next.fetch_add(1);
    if (band >= s->bands || s->failed.load(std::memory_order_relaxed)) return;
    const uint32_t y0 = band * s->band_rows;
    const uint32_t rows = std::min(s->band_rows, src.height - y0);
    const int32_t count = static_cast<int32_t>(uint64_t(rows) * src.width);
    const uint8_t* in = &src.pixels[size_t(y0) * src.RowBytes()];
    uint8_t* out = &dst.pixels[size_t(y0) * dst.RowBytes()];
    int32_t ok;
    if (job.transform_depth == 8) {
      ok = PX2TranslateColors8(t, in, count, out);
    } else {
      const uint16_t* in_samples = reinterpret_cast<const uint16_t*>(in);
      if (widen) {
        const size_t n = size_t(count) * size_t(src.channels);
        for (size_t i = 0; i < n; ++i) in16[i] = Widen(in[i]);
        in_samples = in16.data();
      }
      uint16_t* out_samples = narrow ? out16.data() : reinterpret_cast<uint16_t*>(out);
      ok = PX2TranslateColors16(t, in_samples, count, out_samples);
      if (ok && narrow) {
        const size_t n = size_t(count) * size_t(dst.channels);
        for (size_t i = 0; i < n; ++i) out[i] = Narrow(out16[i]);
      }
    }
    if (!ok) {
      s->error.store(PX2GetLastError());
      s->failed.store(true);
      return;
    }
    s->done.fetch_add(1);
  }
}

}  // namespace

void TranslateImage(const TranslateJob& job) {
  const Image& src = *job.source;
  if (src.width > uint32_t(INT32_MAX)) Fail("the image is too wide to translate");
  Shared s;
  s.job = &job;
  s.band_rows = static_cast<uint32_t>(
      std::max<uint64_t>(1, std::min<uint64_t>(src.height, kBandPixels / src.width)));
  s.bands = (src.height + s.band_rows - 1) / s.band_rows;
  const int threads = std::max(1, std::min<int>(job.threads, static_cast<int>(s.bands)));

  // With progress to show, the calling thread only reports while `threads` workers run;
  // otherwise it is one of the workers.
  std::vector<std::thread> pool;
  const int spawned = job.progress ? threads : threads - 1;
  std::vector<Scratch> scratch(static_cast<size_t>(threads));
  for (Scratch& one : scratch) {
    if (job.transform_depth == 16 && src.depth == 8)
      one.in16.resize(size_t(s.band_rows) * src.width * size_t(src.channels));
    if (job.transform_depth == 16 && job.destination->depth == 8)
      one.out16.resize(size_t(s.band_rows) * src.width * size_t(job.destination->channels));
  }
  for (int i = 0; i < spawned; ++i) pool.emplace_back(Worker, &s, &scratch[size_t(i)]);
  if (job.progress) {
    // Short naps so the end is noticed at once; a report every tenth of a second.
    for (int nap = 0; s.done.load() < s.bands && !s.failed.load(); ++nap) {
      if (nap % 20 == 0) job.progress(double(s.done.load()) / s.bands);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    Worker(&s, &scratch.back());
  }
  for (std::thread& t : pool) t.join();
  if (s.failed.load()) {
    PX2ResetErrorCode();
    Fail("the library refused to translate the pixels: error " + std::to_string(s.error.load()));
  }
  if (job.progress) job.progress(1.0);
}

}  // namespace novra_tool
