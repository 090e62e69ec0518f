#include "host/recording/pcm24.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ondrel {
namespace {

constexpr float kScale = 2147483648.0f;  // 2^31
// Samples converted per library call: 16 KiB of integers on the stack.
constexpr int kChunkSamples = 4096;

std::int32_t pcm32(float x) noexcept {
  const float scaled = x * kScale;
  // The largest float below 2^31 is 2^31 - 128, so this is scaled >= 2^31 - 1.
  if (scaled >= kScale) return INT32_MAX;
  if (scaled <= -kScale) return INT32_MIN;
#if defined(__SSE2__)
  return _mm_cvtss_si32(_mm_set_ss(scaled));  // as libsndfile rounds there: NaN gives INT32_MIN
#else
  return static_cast<std::int32_t>(std::lrintf(scaled));
#endif
}

}  // namespace

void floatToPcm32(const float* in, std::int32_t* out, int n) noexcept {
  int i = 0;
#if defined(__SSE2__)
  // The conversion rounds to nearest even (the default mode) and gives
  // INT32_MIN for NaN and past either end; the top end is fixed up here.
  const __m128 scale = _mm_set1_ps(kScale);
  const __m128i top = _mm_set1_epi32(INT32_MAX);
  for (; i + 4 <= n; i += 4) {
    const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
    __m128i v = _mm_cvtps_epi32(scaled);
    const __m128i high = _mm_castps_si128(_mm_cmpge_ps(scaled, scale));
    v = _mm_or_si128(_mm_andnot_si128(high, v), _mm_and_si128(high, top));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
#endif
  for (; i < n; ++i) out[i] = pcm32(in[i]);
}

sf_count_t writeFramesPcm24(SNDFILE* file, const float* interleaved, sf_count_t frames, int channels) {
  // Frames too wide for a chunk (or no channels) go the library's own way.
  if (channels < 1 || channels > kChunkSamples) return sf_writef_float(file, interleaved, frames);
  const sf_count_t chunkFrames = kChunkSamples / channels;
  std::array<std::int32_t, kChunkSamples> pcm;
  sf_count_t done = 0;
  while (done < frames) {
    const sf_count_t n = std::min(chunkFrames, frames - done);
    floatToPcm32(interleaved + done * channels, pcm.data(), static_cast<int>(n * channels));
    const sf_count_t wrote = sf_writef_int(file, pcm.data(), n);
    done += wrote;
    if (wrote != n) break;
  }
  return done;
}

}  // namespace ondrel
