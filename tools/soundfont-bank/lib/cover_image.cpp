/*
 * Turns the notes' loops into a picture and packs pictures as PNG. spectrumPortrait takes one
 * spectrum per note, then gives each pixel column to a note and each pixel row to a frequency
 * band, whose loudest bin sets the brightness. encodePng knows nothing of notes; the two meet only
 * in RgbImage, whose rgb must hold exactly width * height * 3 bytes.
 */
#include "cover_image.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include <fftw3.h>
#include <zlib.h>

#include "fft_buffers.h"
#include "layer_tilt.h"

namespace ondrel::sfbank {
namespace {

// Magnitudes in dB (relative to the loudest bin) of a periodic loop.
std::vector<double> loopSpectrumDb(const std::vector<float>& loop) {
  // The caller must hold fftwPlannerLock(), since the plan is made and destroyed here without
  // taking it. The loop is a whole period of its signal, so it is transformed without a window.
  int n = static_cast<int>(loop.size());
  std::vector<float> in(loop.begin(), loop.end());
  std::vector<fftwf_complex> out(static_cast<std::size_t>(n / 2 + 1));
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
  if (!plan) throw std::runtime_error("cannot plan an FFT");
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  std::vector<double> db(out.size());
  // The tiny starting peak keeps a silent loop from dividing by zero; its bins all end at the -240
  // dB floor.
  double peak = 1e-30;
  for (std::size_t i = 0; i < out.size(); ++i) {
    double m = std::hypot(static_cast<double>(out[i][0]), static_cast<double>(out[i][1]));
    db[i] = m;
    peak = std::max(peak, m);
  }
  for (double& v : db) v = 20.0 * std::log10(std::max(v / peak, 1e-12));
  return db;
}

// Red rises fastest and blue slowest, so the scale runs from near black through orange to a pale
// tone: t = 0.5 gives 157, 87, 31.
void colour(double t, std::uint8_t* px) {
  t = std::clamp(t, 0.0, 1.0);
  double r = std::pow(t, 0.75), g = 0.82 * std::pow(t, 1.45), b = 0.55 * std::pow(t, 3.2);
  px[0] = static_cast<std::uint8_t>(std::lround(255 * std::min(1.0, 0.05 + 0.95 * r)));
  px[1] = static_cast<std::uint8_t>(std::lround(255 * std::min(1.0, 0.04 + g)));
  px[2] = static_cast<std::uint8_t>(std::lround(255 * std::min(1.0, 0.06 + b)));
}

// PNG stores its integers with the highest byte first.
void putU32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The length counts the data alone, while the checksum covers the type and the data.
void putChunk(std::string& png, const char* type, const std::string& data) {
  putU32(png, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  png += body;
  putU32(png, static_cast<std::uint32_t>(
                  crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

RgbImage spectrumPortrait(const std::vector<NoteAudio>& notes, double sampleRate, int width, int height) {
  if (notes.empty() || width <= 0 || height <= 0) throw std::invalid_argument("nothing to draw");
  RgbImage img;
  img.width = width;
  img.height = height;
  img.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
  const double fLo = 60.0, fHi = 12000.0;
  std::vector<std::vector<double>> spectra;
  {
    // One lock spans all the transforms because loopSpectrumDb relies on it.
    std::lock_guard<std::mutex> lock(fftwPlannerLock());
    for (const NoteAudio& n : notes) spectra.push_back(loopSpectrumDb(n.layers[2].loop));
  }
  for (int x = 0; x < width; ++x) {
    double pos = (x + 0.5) / width * static_cast<double>(notes.size());
    // With 3 notes over 300 pixels, column 100 has pos 1.005: note 1, and close enough to its edge
    // to be dimmed as a seam.
    std::size_t ni = std::min(notes.size() - 1, static_cast<std::size_t>(pos));
    const std::vector<double>& db = spectra[ni];
    double binHz = sampleRate / static_cast<double>(notes[ni].layers[2].loop.size());
    double edge = pos - std::floor(pos);
    double gap = (edge < 0.06 || edge > 0.94) ? 0.55 : 1.0;  // a faint seam between notes
    for (int y = 0; y < height; ++y) {
      // The image's top row ends at fHi and its bottom row starts at fLo; each row covers an equal
      // frequency ratio and shares its edges with its neighbours.
      double f0 = fLo * std::pow(fHi / fLo, static_cast<double>(height - 1 - y) / height);
      double f1 = fLo * std::pow(fHi / fLo, static_cast<double>(height - y) / height);
      // Rounding outwards gives a band narrower than one bin something to show: 210 to 215 Hz with
      // 100 Hz bins reads bins 2 and 3.
      std::size_t b0 = static_cast<std::size_t>(std::floor(f0 / binHz));
      std::size_t b1 = std::max(b0, static_cast<std::size_t>(std::ceil(f1 / binHz)));
      double best = -120;
      for (std::size_t b = b0; b <= b1 && b < db.size(); ++b) best = std::max(best, db[b]);
      // -60 dB maps to 0 and the loudest bin to 1. A band above the last bin keeps -120, giving
      // -1, which colour clamps to the darkest shade.
      double t = (best + 60.0) / 60.0;
      colour(t * gap, &img.rgb[(static_cast<std::size_t>(y) * width + x) * 3]);
    }
  }
  return img;
}

std::string encodePng(const RgbImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
    throw std::invalid_argument("bad image");
  std::string raw;
  std::size_t row = static_cast<std::size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y) {
    raw.push_back('\0');  // filter: none
    raw.append(reinterpret_cast<const char*>(image.rgb.data() + y * row), row);
  }
  // compress2 reads packedLen as the room available and overwrites it with the size used, hence
  // the resize afterwards.
  uLongf packedLen = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedLen, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedLen, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw std::runtime_error("cannot compress the image");
  packed.resize(packedLen);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  putU32(ihdr, static_cast<std::uint32_t>(image.width));
  putU32(ihdr, static_cast<std::uint32_t>(image.height));
  // The explicit length keeps the zero bytes, at the first of which a plain C string would end.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  putChunk(png, "IHDR", ihdr);
  putChunk(png, "IDAT", packed);
  putChunk(png, "IEND", "");
  return png;
}

}  // namespace ondrel::sfbank
