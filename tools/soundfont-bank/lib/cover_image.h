#pragma once
// The mod's cover image, drawn from its own sound: for every note of the
// bank (left to right, low to high) the spectrum of its ff loop on a
// logarithmic frequency axis (bottom to top), so the harmonics of the
// instrument show as a ladder of brass-coloured lines.

#include <cstdint>
#include <string>
#include <vector>

#include "note_builder.h"

namespace ondrel::sfbank {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes per pixel
};

RgbImage spectrumPortrait(const std::vector<NoteAudio>& notes, double sampleRate, int width, int height);

// A PNG file (8-bit RGB, no interlace).
std::string encodePng(const RgbImage& image);

}  // namespace ondrel::sfbank
