// ondrel-render: its command line, and the files it writes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "render_job.h"
#include "render_options.h"
#include "support/bank_builder.h"
#include "support/temp_dir.h"

namespace ondrel::render {
namespace {

using ondrel::testing::TempDir;

RenderOptions parse(std::vector<std::string> args) { return parseOptions(args); }

TEST(RenderOptions, DefaultsAndEveryOption) {
  const RenderOptions d = parse({"--out", "a.wav"});
  EXPECT_EQ(d.phrase, "demo");
  EXPECT_EQ(d.resources, ".");
  // Options that were not given stay empty, so a given 0 can be told from none.
  EXPECT_FALSE(d.bankDir || d.eventsFile || d.room || d.seconds || d.seed);

  const RenderOptions o = parse({"--resources", "res", "--bank", "b", "--phrase", "note", "--note", "67", "--breath",
                                 "0.5", "--hold", "2", "--room", "plate", "--set", "edge=0.5", "--set", "vibStyle=zkv",
                                 "--seconds", "3.5", "--seed", "18446744073709551615", "--out", "x.wav"});
  EXPECT_EQ(o.resources, "res");
  EXPECT_EQ(*o.bankDir, "b");
  EXPECT_EQ(o.phrase, "note");
  EXPECT_EQ(o.note, 67);
  EXPECT_EQ(o.breath, 0.5);
  EXPECT_EQ(o.hold, 2);
  EXPECT_EQ(*o.room, "plate");
  ASSERT_EQ(o.sets.size(), 2u);
  // Repeated --set pairs are kept in order as plain text; whether key and value make sense is
  // checked by runRender.
  EXPECT_EQ(o.sets[1], (std::pair<std::string, std::string>{"vibStyle", "zkv"}));
  EXPECT_EQ(*o.seconds, 3.5);
  // This is 2^64 - 1, the largest seed; reading it through a signed integer or a double would lose
  // it.
  EXPECT_EQ(*o.seed, 18446744073709551615ULL);
  // --help needs no --out, although an empty command line is refused.
  EXPECT_TRUE(parse({"--help"}).help);

  // --parity-set takes the place of --out and may come with a seed.
  const RenderOptions p = parse({"--resources", "res", "--parity-set", "out/set", "--seed", "8"});
  EXPECT_EQ(*p.paritySet, "out/set");
  EXPECT_EQ(*p.seed, 8u);
  EXPECT_FALSE(parse({"--parity-set", "out"}).seed);
}

TEST(RenderOptions, UnusableCommandLinesAreRefused) {
  // Rows about a single bad value still carry a valid --out, so its absence can't be what refuses
  // them. Some values are easy to let through: "nan" compares false with any bound, "-3" can wrap
  // to a huge unsigned seed, and "12x" starts with a valid number.
  const std::vector<std::vector<std::string>> bad = {
      {},                                                      // no --out
      {"--out"},                                               // no value
      {"--frobnicate", "1", "--out", "a.wav"},                 // unknown option
      {"--phrase", "solo", "--out", "a.wav"},                  // unknown phrase
      {"--phrase", "demo", "--events", "e.json", "--out", "a.wav"},
      {"--note", "128", "--out", "a.wav"},
      {"--seconds", "-1", "--out", "a.wav"},
      {"--seconds", "nan", "--out", "a.wav"},
      {"--seconds", "1e300", "--out", "a.wav"},
      {"--seed", "-3", "--out", "a.wav"},
      {"--seed", "12x", "--out", "a.wav"},
      {"--set", "edge", "--out", "a.wav"},
      {"--set", "=1", "--out", "a.wav"},
      {"--breath", "loud", "--out", "a.wav"},
      {"--parity-set", "p", "--out", "a.wav"},     // the set names its own files
      {"--parity-set", "p", "--phrase", "demo"},
      {"--parity-set", "p", "--set", "edge=1"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_THROW(parse(args), UsageError) << joined;
  }
}

struct Wav {
  // Zeroed because libsndfile expects the format field to be 0 when it opens a file for reading.
  SF_INFO info{};
  std::vector<int> samples;  // interleaved, full scale 2^31
};

// A file that can't be opened fails the test and gives an empty Wav; ASSERT macros can't be used
// here because the function returns a value. Reading as int puts 24-bit samples in the upper bits,
// so their low 8 bits are 0.
Wav readWav(const std::filesystem::path& file) {
  Wav w;
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &w.info);
  EXPECT_NE(f, nullptr) << file;
  if (!f) return w;
  w.samples.resize(static_cast<std::size_t>(w.info.frames * w.info.channels));
  sf_readf_int(f, w.samples.data(), w.info.frames);
  sf_close(f);
  return w;
}

class RenderJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ondrel::testing::BankSpec recipe;
    recipe.lowMidi = 55;
    recipe.noteCount = 12;
    recipe.levelDb = {-34, -30, -26};  // leveled like a real bank: headroom at the defaults
    bankDir_ = ondrel::testing::writeBank(dir_ / "bank", recipe);
  }
  // The baseline that the fixture's tests alter: one note held 0.5 s in a render of exactly 1 s.
  // Tests that want an event list to set the length must reset `seconds`.
  RenderOptions note(const std::string& out) {
    RenderOptions o;
    o.bankDir = bankDir_;
    o.resources = ondrel::testing::builtResources();
    o.phrase = "note";
    o.hold = 0.5;
    o.seconds = 1.0;
    o.out = dir_ / out;
    return o;
  }
  TempDir dir_;
  std::filesystem::path bankDir_;
};

TEST_F(RenderJob, WritesA24BitStereoFileOfTheAskedLength) {
  const RenderReport r = runRender(note("note.wav"));
  const Wav w = readWav(dir_ / "note.wav");
  EXPECT_EQ(w.info.frames, 48000);
  EXPECT_EQ(w.info.channels, 2);
  EXPECT_EQ(w.info.samplerate, 48000);
  EXPECT_EQ(w.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
  EXPECT_EQ(r.frames, 48000);
  int peak = 0;
  for (int s : w.samples) peak = std::max(peak, std::abs(s));
  // 2^26 of 2^31 is 1/32 of full scale, about -30 dB.
  EXPECT_GT(peak, 1 << 26);  // clearly audible
  // The reported peak is a fraction of full scale. One 24-bit step is about 1.2e-7, so the
  // tolerance leaves room for rounding.
  EXPECT_NEAR(peak / 2147483648.0, r.peak, 1e-6);
  // Nothing but the file is left in its folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 2);  // the bank folder and the file
}

TEST_F(RenderJob, TheSameSeedWritesTheSameFile) {
  RenderOptions a = note("a.wav"), b = note("b.wav"), c = note("c.wav");
  a.seed = b.seed = 9;
  // The third render shows that the seed matters; without it, a renderer that ignored the seed
  // would pass too.
  c.seed = 10;
  runRender(a);
  runRender(b);
  runRender(c);
  EXPECT_EQ(readWav(dir_ / "a.wav").samples, readWav(dir_ / "b.wav").samples);
  EXPECT_NE(readWav(dir_ / "a.wav").samples, readWav(dir_ / "c.wav").samples);
}

TEST(RenderPeak, NonFiniteSamplesNeverReadAsQuiet) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // `before` is the peak carried in from earlier blocks and `peak` the expected result, so a block
  // can raise the running peak but not lower it.
  struct Row {
    std::vector<float> samples;
    double before, peak;
  };
  // A block long enough for the vector loop, with one sample set at `at`.
  auto block = [](std::size_t at, float x) {
    // With 21 samples, groups of 2, 4, 8 or 16 all leave index 20 over, so that row reaches the
    // loop's remainder. The 0.125 filler is quieter than the sample set.
    std::vector<float> v(21, 0.125f);
    v[at] = x;
    return v;
  };
  const Row rows[] = {
      {{0.25f, -0.5f}, 0.0, 0.5},
      {block(13, -0.75f), 0.0, 0.75},
      {block(20, 0.5f), 0.0, 0.5},  // past the last whole group of samples
      {block(9, nan), 0.0, 1.0},
      {block(5, -inf), 0.0, inf},
      {{0.1f, nan, 0.2f}, 0.0, 1.0},  // NaN reads as full scale, wherever it sits
      {{nan}, 1.5, 1.5},              // a louder peak before it stands
      {{-inf, 0.1f}, 0.0, inf},
      {{}, 0.3, 0.3},
  };
  // Exact comparison works because the expected peaks are either exactly representable or passed
  // through unchanged, and infinity equals itself.
  for (const Row& r : rows) EXPECT_EQ(peakAfter(r.before, r.samples), r.peak) << r.samples.size() << " samples";
}

TEST_F(RenderJob, SamplesBeyondFullScaleClipInsteadOfWrapping) {
  RenderOptions o = note("loud.wav");
  o.room = "cathedral";
  o.sets = {{"reverbWet", "60"}, {"echoMix", "60"}, {"echoFeedback", "85"}, {"volumeDb", "12"}, {"outTrimDb", "6"}};
  o.seconds = 2.0;
  const RenderReport r = runRender(o);
  // Without a peak above 1.0 nothing would need clipping, and the checks below would prove
  // nothing.
  ASSERT_GT(r.peak, 1.0) << "the room must push this render past full scale";
  const Wav w = readWav(dir_ / "loud.wav");
  long clipped = 0;
  for (std::size_t i = 0; i < w.samples.size(); ++i) {
    // The largest 24-bit sample read as int is 2^31 - 256 = 2147483392. The lowest is -2^31, the
    // only multiple of 256 at or below the second bound.
    if (w.samples[i] >= 2147483392 || w.samples[i] <= -2147483647) ++clipped;
    // Samples are interleaved in stereo, so the previous one of the same channel is two back.
    if (i >= 2) {
      // A wrapped sample would jump by nearly the whole range between neighbours.
      const double jump = std::abs(static_cast<double>(w.samples[i]) - w.samples[i - 2]) / 2147483648.0;
      // A wrap from +1 to -1 is a jump of nearly 2.0, well above this limit.
      ASSERT_LT(jump, 1.5) << i;
    }
  }
  EXPECT_GT(clipped, 0);
}

TEST_F(RenderJob, AnEventFileIsRenderedAndABrokenOneLeavesNoFile) {
  std::ofstream(dir_ / "events.json") << R"([{"t":0,"type":"cc","a":2,"b":100},{"t":0,"type":"on","a":60,"b":90},
                                             {"t":0.5,"type":"off","a":60,"b":0}])";
  RenderOptions o = note("events.wav");
  o.eventsFile = dir_ / "events.json";
  // Without a fixed length the last event decides: 0.5 s plus 0.3 s gives 0.8 s, or 38400 frames.
  o.seconds.reset();
  const RenderReport r = runRender(o);
  EXPECT_EQ(r.frames, static_cast<std::int64_t>(0.8 * 48000));  // the list's 0.5 s and 0.3 s

  std::ofstream(dir_ / "broken.json") << R"([{"t": 1e300}])";
  o.eventsFile = dir_ / "broken.json";
  o.out = dir_ / "broken.wav";
  // An unusable event file is a RenderError, while a list that is merely too long is a UsageError
  // in the next test.
  EXPECT_THROW(runRender(o), RenderError);
  EXPECT_FALSE(std::filesystem::exists(o.out));
}

// An event list sets the render's length only up to the bound of --seconds:
// one event at 100000 s would otherwise render 28 hours.
TEST_F(RenderJob, AnEventListPastADayIsRefusedUnlessSecondsCutsIt) {
  // 1e5 s is past the 86400 s of a day.
  std::ofstream(dir_ / "far.json") << R"([{"t":0,"type":"on","a":60,"b":90},{"t":1e5,"type":"off","a":60,"b":0}])";
  RenderOptions o = note("far.wav");
  o.eventsFile = dir_ / "far.json";
  o.seconds.reset();
  EXPECT_THROW(runRender(o), UsageError);
  EXPECT_FALSE(std::filesystem::exists(o.out));
  // The same list is accepted once --seconds bounds it: 0.5 s is 24000 frames.
  o.seconds = 0.5;
  EXPECT_EQ(runRender(o).frames, 24000);
}

// Ctrl-C or SIGTERM during a render leaves no hidden partial file.
TEST_F(RenderJob, ARenderStoppedBySignalLeavesNoPartialFile) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // A folder of its own for each signal, so that it must be empty once the render is gone.
    TempDir out;
    RenderOptions o = note("long.wav");
    o.out = out / "long.wav";
    // Long enough that the signal arrives while the render is still running.
    o.seconds = 3000;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child catches every exception and leaves through _exit, so it neither returns into the
    // test runner nor runs the destructors of the temporary folders the parent still uses.
    if (child == 0) {
      try {
        runRender(o);
      } catch (...) {
      }
      ::_exit(0);
    }
    // Wait for the partial file to appear, then stop the render.
    bool seen = false;
    // Waits at least 10 s in total (1000 times 10 ms) before giving up.
    for (int i = 0; i < 1000 && !seen; ++i) {
      for (const auto& e : std::filesystem::directory_iterator(out.path())) seen |= e.path().extension() == ".partial";
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
    ::kill(child, signal);
    // The child must be reaped before the folder is checked, or its cleanup might still be under
    // way.
    int status = 0;
    ::waitpid(child, &status, 0);
    // The render must die of the signal itself, so that a caller sees it as interrupted; a normal
    // exit, even after cleaning up, fails here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_TRUE(std::filesystem::is_empty(out.path())) << "a partial file was left behind";
  }
}

TEST_F(RenderJob, BadNamesAndMissingSoundsAreReported) {
  RenderOptions o = note("x.wav");
  o.room = "garden";
  EXPECT_THROW(runRender(o), UsageError);
  // Each fault is cleared before the next is set, so each throw comes from its own cause.
  o.room.reset();
  o.sets = {{"noSuchKey", "1"}};
  EXPECT_THROW(runRender(o), UsageError);
  // A known key, but a value that isn't a number.
  o.sets = {{"edge", "bright"}};
  EXPECT_THROW(runRender(o), UsageError);
  o.sets.clear();
  o.bankDir.reset();
  // With neither a bank nor usable resources there is no sound to play, and the message must point
  // to --bank as the way out.
  o.resources = dir_ / "nowhere";
  try {
    runRender(o);
    ADD_FAILURE() << "rendered without a sound";
  } catch (const RenderError& e) {
    EXPECT_NE(std::string(e.what()).find("--bank"), std::string::npos) << e.what();
  }
  o.out = dir_ / "no-such-folder" / "x.wav";
  // The sound is available again, so what fails now is the output folder, which runRender does not
  // create.
  o.bankDir = bankDir_;
  EXPECT_THROW(runRender(o), RenderError);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.wav"));
}

TEST(RenderBuiltIn, TheDemoWithTheBuiltInSoundIsAudibleAndUnclipped) {
  const auto resources = ondrel::testing::builtResources();
  // Without the built-in sound the test is skipped rather than failed, as it depends on what the
  // build has made.
  if (!std::filesystem::exists(resources / "mods" / "alto" / "manifest.json")) {
    GTEST_SKIP() << "the built-in sound is made by the default build";
  }
  TempDir dir;
  RenderOptions o;
  o.resources = resources;
  o.out = dir / "demo.wav";
  const RenderReport r = runRender(o);
  EXPECT_EQ(r.frames, static_cast<std::int64_t>(17.45 * 48000));
  EXPECT_GT(r.peak, 0.1);
  // Below full scale, so no sample of the demo had to be clipped.
  EXPECT_LT(r.peak, 1.0);
  EXPECT_FALSE(r.roomMissing);
}

}  // namespace
}  // namespace ondrel::render
