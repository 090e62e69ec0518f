#pragma once
// Partitioned overlap-save convolution of a mono input with a stereo impulse
// response, for the room reverb. Blocks of 256 samples.
//
// Frames 0 ... 255 of the response are left out: they would fall inside the
// one-block latency of the method. The output sample handed out together with
// input sample n is therefore exactly sum_{t >= 256} h[t] * x[n - t], with no
// added delay: the result of block k leaves while block k + 1 is filling.
//
// The head of the response (frames 256 ... 2047) is cut into 256-frame
// partitions with FFTs of 512, computed as each block completes. The rest
// goes to tail segments with longer partitions (1024 frames up to frame 8191,
// then 4096 frames), whose larger FFTs cost far less per sample and whose
// work is spread over the blocks (see tail_segment.h). Longer partitions
// do not pay: with the multiply-accumulate as cheap as it is, 8192-frame
// ones from frame 16384 on cost more on average (their FFTs outweigh what
// they save) and double the heaviest block; 16384-frame ones quintuple it.
//
// Built (and released) on a control thread; afterwards used by one thread
// only (the render thread, or an offline render's thread). It has no lock.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "engine/fft/aligned_floats.h"
#include "engine/fft/spectral_mac.h"
#include "engine/fft/real_fft.h"
#include "engine/room/tail_segment.h"
#include "engine/rt/realtime.h"

namespace ondrel {

class Convolver {
 public:
  static constexpr int B = 256;      // block size
  static constexpr int N = 512;      // FFT size
  static constexpr int log2n = 9;

  // `ir` holds interleaved left/right frames; `frames` is the count of frames
  // (values beyond the end of `ir` count as 0). Throws std::bad_alloc when
  // memory or the FFT plans cannot be had.
  Convolver(std::span<const float> ir, std::size_t frames);
  Convolver(const Convolver&) = delete;
  Convolver& operator=(const Convolver&) = delete;

  // Forgets every input (the response spectra stay): the next 256 outputs are 0.
  void reset() noexcept ONDREL_NONBLOCKING;

  // Stores `count` input samples and writes the `count` matching outputs. The
  // caller splits its input at block boundaries: fill() + count <= B.
  void push(const float* in, int count, float* outL, float* outR) noexcept ONDREL_NONBLOCKING;

  // The 256-frame partitions that frames 256 ... frames - 1 span (at least 1),
  // however they are grouped.
  int partitions() const noexcept { return P_; }
  const std::vector<std::unique_ptr<TailSegment>>& tail() const noexcept { return tail_; }
  int fill() const noexcept { return fill_; }  // samples of the current block so far

 private:
  // 257 bins (DC ... Nyquist), in whole groups of the multiply-accumulate.
  static constexpr int kBins = N / 2 + 1;
  static constexpr int kGroups = spectralGroups(kBins);

  void block() noexcept ONDREL_NONBLOCKING;

  int P_;
  int headP_;                // 256-frame partitions of the head
  RealFft fft_;
  AlignedFloats h_;          // head spectra, both channels (layout: spectral_mac.h)
  AlignedFloats x_;          // spectra of the last headP input windows (a ring)
  AlignedFloats yL_, yR_;    // sums, interleaved, one per output channel
  AlignedFloats frame_;      // previous block, then the block being filled
  AlignedFloats tmp_;        // inverse transform output
  AlignedFloats outL_, outR_;  // output of the last completed block
  std::vector<std::unique_ptr<TailSegment>> tail_;
  int ring_ = 0;             // slot of x_ for the next input spectrum
  int fill_ = 0;
};

}  // namespace ondrel
