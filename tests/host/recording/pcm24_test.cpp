// The 24-bit writer must store exactly the bytes libsndfile's own clipping
// float path stores: takes and renders made before it stay comparable.

#include "host/recording/pcm24.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::fileBytes;
namespace fs = std::filesystem;

// Writes the samples as `channels`-channel frames, through libsndfile's float
// path or ours, and returns the file's bytes.
std::string written(const fs::path& p, int format, const std::vector<float>& samples, int channels, bool ours) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = channels;
  info.format = format | SF_FORMAT_PCM_24;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (!f) return {};
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const auto frames = static_cast<sf_count_t>(samples.size()) / channels;
  const sf_count_t wrote = ours ? writeFramesPcm24(f, samples.data(), frames, channels)
                                : sf_writef_float(f, samples.data(), frames);
  EXPECT_EQ(wrote, frames);
  sf_close(f);
  return fileBytes(p);
}

TEST(Pcm24, StoresTheBytesOfLibsndfilesClippingFloatPath) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  std::vector<float> samples = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1e-9f, -1e-9f, 1.0000001f, -1.0000001f,
                                2.0f, -3.0f, inf, -inf, std::nanf(""), 0.99999994f, -0.99999994f,
                                std::numeric_limits<float>::denorm_min(), 1e-38f};
  // Ties: k + 0.5 at the 2^31 scale round to the even neighbour, and the cut
  // to 24 bits floors, so each side of a step of 256 matters.
  for (int k : {0, 1, 2, 127, 128, 255, 256, 257, 4095, 8388607}) {
    for (float half : {0.5f, 1.5f}) {
      const float v = (static_cast<float>(k) * 256.0f + half) / 2147483648.0f;
      samples.push_back(v);
      samples.push_back(-v);
    }
    samples.push_back(static_cast<float>(k) * 256.0f / 2147483648.0f);
    samples.push_back((static_cast<float>(k) * 256.0f - 1.0f) / 2147483648.0f);
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> wide(-1.2f, 1.2f);
  std::uniform_real_distribution<float> quiet(-1e-5f, 1e-5f);
  for (int i = 0; i < 200000; ++i) samples.push_back(i % 2 ? wide(rng) : quiet(rng));
  while (samples.size() % 6 != 3) samples.push_back(0.25f);  // a tail past the last whole vector

  const fs::path dir = fs::path(::testing::TempDir()) / "pcm24_test";
  fs::create_directories(dir);
  struct Case {
    const char* name;
    int format;
    int channels;
  };
  for (const Case& c : {Case{"wav stereo", SF_FORMAT_WAV, 2}, Case{"wav mono", SF_FORMAT_WAV, 1},
                        Case{"aiff (big-endian)", SF_FORMAT_AIFF, 3}}) {
    SCOPED_TRACE(c.name);
    const std::string theirs = written(dir / "theirs", c.format, samples, c.channels, false);
    const std::string ours = written(dir / "ours", c.format, samples, c.channels, true);
    ASSERT_GT(theirs.size(), 3 * samples.size());
    EXPECT_TRUE(theirs == ours);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ondrel
