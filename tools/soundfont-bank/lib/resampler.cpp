/*
 * Converts one channel in a single libsoxr call and forces the result to the rounded length, so
 * callers can work out its size beforehand.
 */
#include "resampler.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <soxr.h>

namespace ondrel::sfbank {

std::vector<float> resample(std::span<const float> in, double ratio) {
  if (!(ratio > 0) || !std::isfinite(ratio)) throw std::invalid_argument("resample: bad ratio");
  std::size_t outLen = static_cast<std::size_t>(std::llround(static_cast<double>(in.size()) * ratio));
  std::vector<float> out(outLen);
  if (in.empty() || outLen == 0) return out;

  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
  std::size_t done = 0;
  // Only the quotient of the two rates matters, so 1 and `ratio` serve as input and output rate.
  soxr_error_t err = soxr_oneshot(1.0, ratio, 1, in.data(), in.size(), nullptr, out.data(), outLen, &done,
                                  &io, &q, nullptr);
  if (err) throw std::runtime_error(std::string("resampling failed: ") + err);
  // Cut to what was really produced, then padded with silence.
  out.resize(done);
  out.resize(outLen, 0.0f);  // a last fraction of a sample may be missing
  return out;
}

}  // namespace ondrel::sfbank
