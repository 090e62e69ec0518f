#pragma once
// Sample-rate conversion by an arbitrary ratio with libsoxr (very high
// quality), used both to reach 48 kHz and to move a recording to the pitch
// of a neighbouring note in the same step.

#include <span>
#include <vector>

namespace ondrel::sfbank {

// `ratio` output samples per input sample (> 0). The output is aligned with
// the input (the filter delay is removed) and has round(size·ratio) samples.
std::vector<float> resample(std::span<const float> in, double ratio);

}  // namespace ondrel::sfbank
