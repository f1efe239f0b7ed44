#include "tools/novra/parallel_translate.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "tools/novra/failure.h"

namespace novra_tool {
namespace {

// About a quarter of a megapixel per band: enough to amortise a call and a hand-over between
// threads, small enough that a few bands per thread stay far below the image's size.
constexpr uint64_t kBandPixels = 1 << 18;

// Samples of either depth, read and written as 16-bit values.
uint16_t Get(const uint8_t* p, size_t i, int depth) {
  if (depth == 8) return Widen(p[i]);
  uint16_t v;
  std::memcpy(&v, p + 2 * i, 2);
  return v;
}

void Put(uint8_t* p, size_t i, int depth, uint16_t v) {
  if (depth == 8) {
    p[i] = Narrow(v);
  } else {
    std::memcpy(p + 2 * i, &v, 2);
  }
}

// The translation of one band, with what it needs beyond the two buffers.
class BandTranslator {
 public:
  explicit BandTranslator(const StreamJob& job)
      : t_(job.transform->handle()),
        tdepth_(job.transform_depth),
        src_(*job.source),
        dst_(*job.destination),
        tin_(job.transform->input_channels()),
        tout_(job.transform->output_channels()),
        grey_(job.grey_from_lstar) {
    // The image's own buffers serve the call when they are laid out as the call wants.
    direct_in_ = src_.extra == 0 && src_.channels == tin_ && src_.depth == tdepth_;
    direct_out_ = dst_.extra == 0 && dst_.channels == tout_ && dst_.depth == tdepth_;
  }

  // Sized before the threads start, so running out of memory shows on the calling thread.
  void Reserve(size_t pixels) {
    const size_t bytes = size_t(tdepth_ / 8);
    if (!direct_in_) in_.resize(pixels * size_t(tin_) * bytes);
    if (!direct_out_) out_.resize(pixels * size_t(tout_) * bytes);
  }

  // Returns the engine's error code, or 0.
  uint32_t Translate(const uint8_t* in, uint8_t* out, size_t pixels) {
    const uint8_t* from = in;
    if (!direct_in_) {
      Gather(in, pixels);
      from = in_.data();
    }
    uint8_t* to = direct_out_ ? out : out_.data();
    const int32_t count = static_cast<int32_t>(pixels);
    const int32_t ok = tdepth_ == 8
                           ? PX2TranslateColors8(t_, from, count, to)
                           : PX2TranslateColors16(t_, reinterpret_cast<const uint16_t*>(from),
                                                  count, reinterpret_cast<uint16_t*>(to));
    if (!ok) {
      const uint32_t code = PX2GetLastError();
      PX2ResetErrorCode();
      return code != 0 ? code : 0xFFFFFFFFu;
    }
    if (!direct_out_) Scatter(in, out, pixels);
    return 0;
  }

 private:
  // Colour channels in the transform's depth, packed; a grey channel repeated for R, G and B.
  void Gather(const uint8_t* in, size_t pixels) {
    const size_t stride = size_t(src_.Samples());
    const bool gray = src_.channels == 1 && tin_ != 1;
    if (tdepth_ == 8) {
      // Only an 8-bit image meets an 8-bit transform.
      for (size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < tin_; ++c)
          in_[p * size_t(tin_) + size_t(c)] = in[p * stride + (gray ? 0 : size_t(c))];
      return;
    }
    uint16_t* w = reinterpret_cast<uint16_t*>(in_.data());
    for (size_t p = 0; p < pixels; ++p)
      for (int c = 0; c < tin_; ++c)
        w[p * size_t(tin_) + size_t(c)] = Get(in, p * stride + (gray ? 0 : size_t(c)), src_.depth);
  }

  // Colour channels from the call's output, extra channels from the input, each at the output's
  // depth.
  void Scatter(const uint8_t* in, uint8_t* out, size_t pixels) {
    const size_t in_stride = size_t(src_.Samples()), out_stride = size_t(dst_.Samples());
    for (size_t p = 0; p < pixels; ++p) {
      if (grey_ != nullptr) {
        const uint16_t l = Get(out_.data(), p * size_t(tout_), tdepth_);
        Put(out, p * out_stride, dst_.depth, (*grey_)[l]);
      }
      for (int c = 0; grey_ == nullptr && c < tout_; ++c) {
        const size_t i = p * size_t(tout_) + size_t(c);
        if (tdepth_ == 8 && dst_.depth == 8) {
          out[p * out_stride + size_t(c)] = out_[i];
        } else {
          Put(out, p * out_stride + size_t(c), dst_.depth, Get(out_.data(), i, tdepth_));
        }
      }
      for (int e = 0; e < dst_.extra; ++e) {
        const size_t from = p * in_stride + size_t(src_.channels + e);
        const size_t to = p * out_stride + size_t(dst_.channels + e);
        if (src_.depth == dst_.depth) {
          std::memcpy(out + to * size_t(dst_.depth / 8), in + from * size_t(src_.depth / 8),
                      size_t(dst_.depth / 8));
        } else {
          Put(out, to, dst_.depth, Get(in, from, src_.depth));
        }
      }
    }
  }

  PX2Handle t_;
  int tdepth_;
  const Image& src_;
  const Image& dst_;
  int tin_, tout_;
  const std::vector<uint16_t>* grey_;
  bool direct_in_ = true, direct_out_ = true;
  std::vector<uint8_t> in_, out_;
};

enum class SlotState { kFree, kFilled, kTranslated };

struct Slot {
  PixelBuffer in, out;
  SlotState state = SlotState::kFree;
};

// What the threads share. One lock guards it all: a band is a quarter of a megapixel, so the
// lock is taken a few thousand times a second at most.
struct Pipeline {
  const StreamJob* job = nullptr;
  uint32_t band_rows = 1, bands = 0;
  std::vector<Slot> slots;
  std::deque<uint32_t> ready;  // bands read and waiting for a translator
  bool reading_done = false;
  uint32_t written = 0;
  bool failed = false;
  Failure failure;
  std::mutex m;
  std::condition_variable to_reader, to_translators, to_writer;

  uint32_t RowsOf(uint32_t band) const {
    return std::min(band_rows, job->source->height - band * band_rows);
  }
  Slot& SlotOf(uint32_t band) { return slots[band % slots.size()]; }

  void Fail(Failure f) {
    std::lock_guard<std::mutex> lock(m);
    if (!failed) failure = std::move(f);
    failed = true;
    to_reader.notify_all();
    to_translators.notify_all();
    to_writer.notify_all();
  }
};

// Runs `work`, turning what it throws into the pipeline's failure.
template <typename F>
void Guarded(Pipeline* p, F work) {
  try {
    work();
  } catch (Failure& f) {
    p->Fail(std::move(f));
  } catch (const std::bad_alloc&) {
    p->Fail(Failure{"out of memory while converting " + std::to_string(p->job->source->width) +
                    " x " + std::to_string(p->job->source->height) + " pixels"});
  }
}

void Translator(Pipeline* p, BandTranslator* t) {
  const Image& src = *p->job->source;
  for (;;) {
    uint32_t band;
    {
      std::unique_lock<std::mutex> lock(p->m);
      p->to_translators.wait(lock,
                             [p] { return p->failed || !p->ready.empty() || p->reading_done; });
      if (p->failed || p->ready.empty()) return;
      band = p->ready.front();
      p->ready.pop_front();
    }
    Slot& slot = p->SlotOf(band);
    const uint32_t code =
        t->Translate(slot.in.data(), slot.out.data(), size_t(p->RowsOf(band)) * src.width);
    if (code != 0) {
      p->Fail(
          Failure{"the library refused to translate the pixels: error " + std::to_string(code)});
      return;
    }
    std::lock_guard<std::mutex> lock(p->m);
    slot.state = SlotState::kTranslated;
    p->to_writer.notify_all();
  }
}

void Writer(Pipeline* p) {
  Guarded(p, [p] {
    for (uint32_t band = 0; band < p->bands; ++band) {
      Slot& slot = p->SlotOf(band);
      {
        std::unique_lock<std::mutex> lock(p->m);
        p->to_writer.wait(lock, [&] { return p->failed || slot.state == SlotState::kTranslated; });
        if (p->failed) return;
      }
      p->job->writer->WriteRows(slot.out.data(), p->RowsOf(band));
      std::lock_guard<std::mutex> lock(p->m);
      slot.state = SlotState::kFree;
      ++p->written;
      p->to_reader.notify_all();
    }
    p->job->writer->Finish();
  });
}

}  // namespace

uint32_t DefaultBandRows(uint32_t width, uint32_t height) {
  return static_cast<uint32_t>(
      std::max<uint64_t>(1, std::min<uint64_t>(height, kBandPixels / std::max(1u, width))));
}

void StreamImage(const StreamJob& job) {
  const Image& src = *job.source;
  const Image& dst = *job.destination;
  if (src.width > uint32_t(INT32_MAX)) Fail("the image is too wide to translate");
  Pipeline p;
  p.job = &job;
  p.band_rows = job.band_rows != 0 ? std::min(job.band_rows, src.height)
                                   : DefaultBandRows(src.width, src.height);
  if (uint64_t(p.band_rows) * src.width > uint64_t(INT32_MAX)) {
    p.band_rows = std::max<uint32_t>(1, uint32_t(INT32_MAX / src.width));
  }
  p.bands = (src.height + p.band_rows - 1) / p.band_rows;
  const int threads = std::max(1, std::min<int>(job.threads, static_cast<int>(p.bands)));

  // Two bands per translator keep each busy while the reader and the writer work on two more.
  p.slots.resize(std::min<size_t>(p.bands, size_t(2 * threads + 2)));
  for (Slot& s : p.slots) {
    s.in.resize(size_t(p.band_rows) * src.RowBytes());
    s.out.resize(size_t(p.band_rows) * dst.RowBytes());
  }
  std::vector<BandTranslator> translators(static_cast<size_t>(threads), BandTranslator(job));
  for (BandTranslator& t : translators) t.Reserve(size_t(p.band_rows) * src.width);

  std::vector<std::thread> pool;
  pool.reserve(size_t(threads) + 1);
  pool.emplace_back(Writer, &p);
  for (int i = 0; i < threads; ++i) pool.emplace_back(Translator, &p, &translators[size_t(i)]);

  // After every band read, and every tenth of a second while the last bands finish: the
  // caller's report is cheap and shows only what changed.
  auto report = [&](bool) {
    if (!job.progress) return;
    uint32_t written;
    {
      std::lock_guard<std::mutex> lock(p.m);
      written = p.written;
    }
    job.progress(double(written) / p.bands);
  };

  // The calling thread reads.
  Guarded(&p, [&] {
    for (uint32_t band = 0; band < p.bands; ++band) {
      Slot& slot = p.SlotOf(band);
      {
        std::unique_lock<std::mutex> lock(p.m);
        p.to_reader.wait(lock, [&] { return p.failed || slot.state == SlotState::kFree; });
        if (p.failed) return;
      }
      job.reader->ReadRows(slot.in.data(), p.RowsOf(band));
      {
        std::lock_guard<std::mutex> lock(p.m);
        slot.state = SlotState::kFilled;
        p.ready.push_back(band);
        p.to_translators.notify_one();
      }
      report(false);
    }
    {
      std::lock_guard<std::mutex> lock(p.m);
      p.reading_done = true;
      p.to_translators.notify_all();
    }
    job.reader->Finish();
  });
  {
    // Translators stop once the reader has stopped, whatever the reason.
    std::lock_guard<std::mutex> lock(p.m);
    p.reading_done = true;
    p.to_translators.notify_all();
  }
  if (job.progress) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(p.m);
        if (p.to_reader.wait_for(lock, std::chrono::milliseconds(100),
                                 [&] { return p.failed || p.written == p.bands; })) {
          break;
        }
      }
      report(true);
    }
  }
  for (std::thread& t : pool) t.join();
  if (p.failed) throw p.failure;
  if (job.progress) job.progress(1.0);
}

}  // namespace novra_tool
