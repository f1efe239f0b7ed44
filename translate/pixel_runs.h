// How one call's pixels are shared among its kernels. The widest kernel takes as many whole blocks
// as it can, the next the blocks it can of the rest, and the scalar kernel finishes. Offsets are
// counted in samples and in size_t: a pixel count fits 31 bits, but count x channels does not
// (four channels pass 2^31 at about 537 million pixels).
#ifndef NOVRA_TRANSLATE_PIXEL_RUNS_H_
#define NOVRA_TRANSLATE_PIXEL_RUNS_H_

#include <cstddef>
#include <cstdint>

namespace novra {

// Samples before pixel `pixel` of a buffer of `channels` samples a pixel.
constexpr size_t SampleOffset(size_t pixel, int channels) {
  return pixel * static_cast<size_t>(channels);
}

// Calls stage(i, src_offset, dst_offset, left) for i = 0 .. stages - 1 in turn: stage i is given
// the pixels the earlier stages left and returns how many it converted, a prefix of them; the last
// stage must take all it is given. Offsets are in samples from the start of the call's buffers.
// Returns the pixels converted.
template <class Stage>
size_t RunStages(int stages, size_t count, int n_in, int n_out, Stage&& stage) {
  size_t done = 0;
  for (int i = 0; i < stages && done < count; ++i) {
    done += stage(i, SampleOffset(done, n_in), SampleOffset(done, n_out), count - done);
  }
  return done;
}

}  // namespace novra

#endif  // NOVRA_TRANSLATE_PIXEL_RUNS_H_
