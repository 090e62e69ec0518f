#pragma once
// Float samples into a 24-bit PCM sound file, the bytes exactly those
// libsndfile writes for float input with clipping on: the sample times 2^31,
// full scale at or past ±2^31, otherwise rounded to the nearest integer (ties
// to even) and cut to its top 24 bits. libsndfile does that one
// sample at a time; here it runs in vectors and the library is handed 32-bit
// integers, which it only cuts. Control threads (the take writer, offline
// renders): never the render thread.

#include <sndfile.h>

#include <cstdint>

namespace ondrel {

// The 32-bit integer whose top 24 bits are the stored sample, for n samples.
void floatToPcm32(const float* in, std::int32_t* out, int n) noexcept;

// Writes `frames` interleaved frames of `channels` channels to a file opened
// for 24-bit PCM; returns the frames written, as sf_writef_float does.
sf_count_t writeFramesPcm24(SNDFILE* file, const float* interleaved, sf_count_t frames, int channels);

}  // namespace ondrel
