/*
 * Renders short phrases to files in a temporary folder and checks what lands on disk. The fixture
 * builds and loads a small bank for each test, and each render gets a fresh default Config, so no
 * settings carry over. Most tests read the file back through libsndfile and look at its length,
 * format or sound; the repeatability and large-file tests look at raw bytes instead. The block
 * callback gives a second view of a render while it runs, and one test uses it to change the file
 * midway.
 */
#include "host/offline/render_offline.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/bank/bank.h"
#include "settings/config.h"
#include "support/bank_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::fileBytes;
struct Wav {
  // Zeroed because libsndfile expects a cleared format field when it opens a file for reading.
  SF_INFO info{};
  std::vector<float> samples;  // interleaved
  std::int64_t frames() const { return info.frames; }
};

Wav readWav(const std::filesystem::path& p) {
  Wav w;
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &w.info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  // EXPECT_NE records the failure but does not stop, so a file that can't be opened comes back as
  // zero frames and no samples.
  if (!f) return w;
  w.samples.resize(static_cast<std::size_t>(w.info.frames * w.info.channels));
  sf_readf_float(f, w.samples.data(), w.info.frames);
  sf_close(f);
  return w;
}

class OfflineRender : public ::testing::Test {
 protected:
  // Twelve notes from 55 reach up to 66, which covers the notes 60 and 62 that the tests play.
  OfflineRender() {
    testing::BankSpec recipe;
    recipe.lowMidi = 55;
    recipe.noteCount = 12;
    bank_ = loadBank(testing::writeBank(dir_ / "bank", recipe));
  }
  std::shared_ptr<const Config> fresh() const { return std::make_shared<Config>(); }
  // Breath and a note at `at`, released at `off`.
  static std::vector<Ev> phrase(std::int64_t at = 0, std::int64_t off = 40000) {
    // At equal times the list order matters to the reader: breath is up before the note starts. In
    // renders shorter than `off` the release lies past the end, so the note is still held when the
    // file stops.
    return {Ev{at, EvKind::cc, 2, 100}, Ev{at, EvKind::noteOn, 62, 90}, Ev{off, EvKind::noteOff, 62, 0},
            Ev{off, EvKind::cc, 2, 0}};
  }
  std::filesystem::path out(const std::string& name) const { return dir_ / name; }

  // Declared before the bank, so the folder is destroyed after it.
  testing::TempDir dir_;
  std::shared_ptr<const Bank> bank_;
};

TEST_F(OfflineRender, WritesExactlyTheRequestedFramesAs24BitStereoWav) {
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  float blockPeak = 0;
  renderOffline(bank_, fresh(), phrase(), 1.0, out("one.wav"), std::nullopt, [&](const OfflineBlock& b) {
    calls.emplace_back(b.done, b.total);
    for (int i = 0; i < b.frames; ++i) blockPeak = std::max({blockPeak, std::abs(b.left[i]), std::abs(b.right[i])});
  });
  const Wav w = readWav(out("one.wav"));
  float filePeak = 0;
  for (float s : w.samples) filePeak = std::max(filePeak, std::abs(s));
  EXPECT_GT(filePeak, 0.05f);
  // One 24-bit step is about 1.2e-7, so the tolerance leaves room for rounding to the file's
  // format but not for a change in level.
  EXPECT_NEAR(filePeak, blockPeak, 1e-6) << "the blocks handed on are what the file holds";
  EXPECT_EQ(w.frames(), 48000);
  EXPECT_EQ(w.info.channels, 2);
  EXPECT_EQ(w.info.samplerate, 48000);
  EXPECT_EQ(w.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX) << "a WAVE file while it fits";
  EXPECT_EQ(w.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
  ASSERT_EQ(calls.size(), 47u) << "46 calls of 1024 frames and one of 896";
  EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{48000}, std::int64_t{48000}));

  calls.clear();
  // 0.01 s at 48000 Hz is 480 frames, less than one 1024-frame block, so the only call already
  // reports done equal to total.
  renderOffline(bank_, fresh(), phrase(), 0.01, out("short.wav"), std::nullopt,
                [&](const OfflineBlock& b) { calls.emplace_back(b.done, b.total); });
  EXPECT_EQ(readWav(out("short.wav")).frames(), 480);
  EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{480, 480}})) << "one render call";
}

TEST_F(OfflineRender, EventsActAtTheirSampleTimes) {
  renderOffline(bank_, fresh(), phrase(24000, 40000), 1.0, out("late.wav"));
  const Wav w = readWav(out("late.wav"));
  std::int64_t first = -1;
  for (std::int64_t i = 0; i < w.frames(); ++i) {
    // Samples are interleaved, so 2 * i is the left channel of frame i.
    if (std::abs(w.samples[static_cast<std::size_t>(2 * i)]) > 1e-3f) {
      first = i;
      break;
    }
  }
  // A wholly silent file leaves `first` at -1 and fails here too.
  EXPECT_GE(first, 24000) << "silent before the note";
  EXPECT_LT(first, 24000 + 48 * 30) << "sounding within 30 ms of it";
}

TEST_F(OfflineRender, RendersRepeatBitForBit) {
  // The first pair passes an explicit 7, the second leaves that argument at its default; each pair
  // must match within itself, and the pairs are not compared with each other.
  renderOffline(bank_, fresh(), phrase(), 0.5, out("a.wav"), 7);
  renderOffline(bank_, fresh(), phrase(), 0.5, out("b.wav"), 7);
  renderOffline(bank_, fresh(), phrase(), 0.5, out("c.wav"));
  renderOffline(bank_, fresh(), phrase(), 0.5, out("d.wav"));
  EXPECT_EQ(fileBytes(out("a.wav")), fileBytes(out("b.wav")));
  EXPECT_EQ(fileBytes(out("c.wav")), fileBytes(out("d.wav")));
}

TEST_F(OfflineRender, LongEventListsAreQueuedWhole) {
  std::vector<Ev> many;
  for (std::int64_t i = 0; i < 20000; ++i) many.push_back(Ev{i, EvKind::cc, 1, i % 128});
  // Breath and note come last in the list, so losing its tail would leave the render silent.
  many.push_back(Ev{20000, EvKind::cc, 2, 100});
  many.push_back(Ev{20000, EvKind::noteOn, 60, 90});
  ::testing::internal::CaptureStdout();
  renderOffline(bank_, fresh(), many, 0.6, out("many.wav"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing dropped";
  const Wav w = readWav(out("many.wav"));
  float peak = 0;
  // Starts 1000 frames after the note, at index 42000 of the interleaved samples; the 0.6 s render
  // has 28800 frames.
  for (std::size_t i = 2 * 21000; i < w.samples.size(); ++i) peak = std::max(peak, std::abs(w.samples[i]));
  EXPECT_GT(peak, 0.01f) << "the note after 20000 controller events plays";
}

TEST_F(OfflineRender, EmptyAndNegativeLengths) {
  renderOffline(bank_, fresh(), {}, 0.25, out("empty.wav"));
  const Wav w = readWav(out("empty.wav"));
  EXPECT_EQ(w.frames(), 12000);
  for (float s : w.samples) ASSERT_LT(std::abs(s), 1e-4f) << "no notes";

  // A negative length is not an error: it gives a readable file with no frames, unlike the lengths
  // refused in the next test.
  renderOffline(bank_, fresh(), phrase(), -1.0, out("none.wav"));
  EXPECT_EQ(readWav(out("none.wav")).frames(), 0);
}

TEST_F(OfflineRender, RefusesBadLengthsBeforeWritingAndReportsFileErrors) {
  // 1e300 is finite, but its frame count fits no 64-bit integer.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
    EXPECT_THROW(renderOffline(bank_, fresh(), phrase(), bad, out("bad.wav")), std::invalid_argument) << bad;
    EXPECT_FALSE(std::filesystem::exists(out("bad.wav")));
  }
  // The length is valid here, so the missing folder is what fails, and with a different exception
  // type than a bad length.
  EXPECT_THROW(renderOffline(bank_, fresh(), phrase(), 0.1, out("no/such/folder/x.wav")), std::runtime_error);
}

// A render whose file passes 4 GiB (about 4 h 8 min) gets a header whose
// sizes have 64 bits; a WAVE header would give the file a length modulo
// 2^32. A sparse file stands in for the hours of audio.
TEST_F(OfflineRender, AFilePast4GiBGetsAnRf64Header) {
  // 5368709126 bytes, well past the 4294967296 that a 32-bit size can count.
  constexpr std::uintmax_t kBig = (std::uintmax_t{5} << 30) + 6;
  bool grown = false;
  renderOffline(bank_, fresh(), phrase(), 0.1, out("long.wav"), std::nullopt, [&](const OfflineBlock&) {
    // Grown once, on the first block, while the render is still under way; the header must then
    // reflect the file's real length, not the 4800 frames rendered.
    if (!grown) std::filesystem::resize_file(out("long.wav"), kBig);
    grown = true;
  });
  std::ifstream in(out("long.wav"), std::ios::binary);
  // 28 bytes reach just past the 64-bit RIFF size: 12 for the RF64 header, 8 for the ds64 chunk's
  // name and size, then the 8 read below.
  char head[28] = {};
  in.read(head, sizeof head);
  EXPECT_EQ(std::string(head, 4), "RF64");
  EXPECT_EQ(std::string(head + 12, 4), "ds64");
  std::uint64_t riffSize = 0;
  // The size is little-endian, so the bytes are taken from offset 27 down to 20; the unsigned cast
  // keeps bytes above 127 from being sign-extended.
  for (int i = 7; i >= 0; --i) riffSize = (riffSize << 8) | static_cast<unsigned char>(head[20 + i]);
  // A RIFF size leaves out the first 8 bytes, its own name and size field.
  EXPECT_EQ(riffSize, kBig - 8);
  std::filesystem::remove(out("long.wav"));

  // AIFF has no such form: a render that would not fit is refused before
  // anything is written.
  EXPECT_THROW(renderOffline(bank_, fresh(), phrase(), 15000, out("long.aif")), std::invalid_argument);
  // At six bytes a frame for 24-bit stereo, 15000 s come to 4320000000 bytes, just over 2^32.
  EXPECT_FALSE(std::filesystem::exists(out("long.aif")));
}

}  // namespace
}  // namespace ondrel
