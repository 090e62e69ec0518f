// Take recording through the tap: every frame reaches the 24-bit WAV file, the
// take's state, the performance log, and lost audio reported at the stop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "common/json_read.h"
#include "host/graph/recording_mixer.h"
#include "host/recording/performance_log.h"
#include "host/recording/take_recorder.h"
#include "support/temp_dir.h"
#include "take_reader.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::kPcm24Step;

constexpr double kTakeRate = 48000;

// Left: a 440 Hz sine; right: a sawtooth of exact 24-bit steps.
float leftAt(std::int64_t i) { return 0.5f * std::sin(static_cast<float>(i) * 0.0575958653f); }
float rightAt(std::int64_t i) { return static_cast<float>(i % 100000 - 50000) * kPcm24Step; }

// Feeds `total` frames through the mixer in device-sized blocks, as the
// render thread would.
void feed(RecordingMixer& mixer, std::int64_t from, std::int64_t total, int block = 128) {
  std::vector<float> l(static_cast<std::size_t>(block)), r(l.size());
  for (std::int64_t done = 0; done < total;) {
    const int n = static_cast<int>(std::min<std::int64_t>(block, total - done));
    for (int k = 0; k < n; ++k) {
      l[static_cast<std::size_t>(k)] = leftAt(from + done + k);
      r[static_cast<std::size_t>(k)] = rightAt(from + done + k);
    }
    const float* channels[2] = {l.data(), r.data()};
    mixer.process(n, channels, 2);
    done += n;
  }
}

// Feeds a long stretch the way a device would, no faster than the tap
// drains it: the mixer's ring holds only about a second and a half.
void feedPaced(RecordingMixer& mixer, const TakeRecorder& rec, std::int64_t total, int block) {
  constexpr std::int64_t kStretch = 24000;
  for (std::int64_t done = 0; done < total; done += kStretch) {
    feed(mixer, done, std::min(kStretch, total - done), block);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rec.status().seconds * kTakeRate + TakeRecorder::kTapFrames < static_cast<double>(done) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const StreamFormat kStereo{kTakeRate, 2};

TEST(TakeRecorder, ATwoSecondTakeHoldsEveryFrameAs24BitStereo) {
  testing::TempDir dir;
  RecordingMixer mixer(kStereo);
  TakeRecorder rec;
  const fs::path file = rec.start(mixer, dir / "recordings" / "new", std::string("Take 1"));
  EXPECT_EQ(file, dir / "recordings" / "new" / "Take 1.wav");
  EXPECT_TRUE(mixer.tapInstalled());

  // 96000 frames: 23 pieces of 4096 and a last one of 1792, in blocks that do
  // not divide 4096 either.
  feedPaced(mixer, rec, 96000, 100);
  const auto result = rec.stop();
  ASSERT_TRUE(result);
  EXPECT_FALSE(mixer.tapInstalled());
  EXPECT_EQ(result->url, file);
  EXPECT_EQ(result->seconds, 2.0);
  EXPECT_EQ(result->failedWrites, 0);
  EXPECT_EQ(result->droppedFrames, 0);

  const auto take = testing::readTake(file);
  EXPECT_EQ(take.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX) << "a WAVE file while it fits";
  EXPECT_EQ(take.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
  EXPECT_EQ(take.channels, 2);
  EXPECT_EQ(take.sampleRate, 48000);
  ASSERT_EQ(take.left.size(), 96000u);
  for (std::size_t i = 0; i < take.left.size(); ++i) {
    ASSERT_NEAR(take.left[i], leftAt(static_cast<std::int64_t>(i)), kPcm24Step) << "frame " << i;
    ASSERT_EQ(take.right[i], rightAt(static_cast<std::int64_t>(i))) << "frame " << i;
  }
}

TEST(TakeRecorder, SamplesBeyondFullScaleAreClippedAndAMonoBlockFillsBothChannels) {
  testing::TempDir dir;
  RecordingMixer mixer(StreamFormat{44100, 2});
  TakeRecorder rec;
  const fs::path file = rec.start(mixer, dir.path(), std::string("loud"));
  const float mono[4] = {1.5f, -1.5f, 0.25f, 2.0f};
  const float* channels[1] = {mono};
  mixer.process(4, channels, 1);
  rec.stop();
  const auto take = testing::readTake(file);
  EXPECT_EQ(take.sampleRate, 44100) << "the mixer's rate";
  ASSERT_EQ(take.left.size(), 4u);
  EXPECT_NEAR(take.left[0], 1.0f, 2 * kPcm24Step);
  EXPECT_EQ(take.left[1], -1.0f);
  EXPECT_EQ(take.left[2], 0.25f);
  EXPECT_NEAR(take.left[3], 1.0f, 2 * kPcm24Step);
  EXPECT_EQ(take.left, take.right);
}

TEST(TakeRecorder, StateFollowsTheTake) {
  testing::TempDir dir;
  RecordingMixer mixer(kStereo);
  TakeRecorder rec;
  EXPECT_FALSE(rec.stop()) << "no take runs";
  EXPECT_FALSE(rec.status().active);
  EXPECT_FALSE(mixer.tapInstalled());

  feed(mixer, 0, 4800);  // not recorded: no take runs
  const fs::path file = rec.start(mixer, dir.path(), std::nullopt);
  EXPECT_THAT(file.filename().string(), ::testing::MatchesRegex("Ondrel_.*\\.wav"));
  auto s = rec.status();
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.file, file);

  // A second start returns the running take and changes nothing.
  RecordingMixer other(StreamFormat{44100, 2});
  EXPECT_EQ(rec.start(other, dir / "other", std::string("other")), file);
  EXPECT_FALSE(fs::exists(dir / "other"));
  EXPECT_FALSE(other.tapInstalled());

  feed(mixer, 0, 24000);
  const auto result = rec.stop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->seconds, 0.5);
  s = rec.status();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.seconds, 0.5) << "the last take's length is kept";
  EXPECT_FALSE(s.file);
  EXPECT_FALSE(rec.stop());
  EXPECT_EQ(testing::readTake(file).left.size(), 24000u);

  // A name that is already taken gets the next free one.
  EXPECT_EQ(rec.start(mixer, dir.path(), file.stem().string()), dir / (file.stem().string() + "-2.wav"));
  EXPECT_EQ(rec.status().seconds, 0.0);
  rec.stop();
}

TEST(TakeRecorder, FolderOrFileFailuresStartNoTake) {
  testing::TempDir dir;
  dir.write("blocker", "a file where the folder should be");
  RecordingMixer mixer(kStereo);
  TakeRecorder rec;
  EXPECT_THROW(rec.start(mixer, dir / "blocker" / "takes", std::string("t")), std::exception);
  EXPECT_FALSE(rec.status().active);

  TakeRecorder refusing([](const fs::path&, const std::string&, double, int, TakeNaming) -> OpenedTake {
    throw std::runtime_error("disk says no");
  });
  EXPECT_THROW(refusing.start(mixer, dir.path(), std::string("t")), std::runtime_error);
  EXPECT_FALSE(refusing.status().active);
  EXPECT_FALSE(mixer.tapInstalled());
  EXPECT_FALSE(refusing.stop());
}

TEST(TakeRecorder, PerformanceLogHoldsTheEventsOfTheTakeInArrivalOrder) {
  testing::TempDir dir;
  RecordingMixer mixer(kStereo);
  TakeRecorder rec;
  rec.logEvent(Ev{0, EvKind::noteOn, 1, 1});  // before the take: not logged
  rec.start(mixer, dir.path(), std::string("phrase"));
  rec.logEvent(Ev{0, EvKind::cc, 2, 90});
  rec.logEvent(Ev{0, EvKind::noteOn, 62, 100});
  rec.logEvent(Ev{0, EvKind::pressure, 40, 0});
  rec.logEvent(Ev{0, EvKind::program, 3, 0});
  rec.logEvent(Ev{0, EvKind::bend, 0, 9000});
  feed(mixer, 0, 480);
  const auto result = rec.stop();
  rec.logEvent(Ev{0, EvKind::noteOff, 62, 0});  // after it: not logged either

  ASSERT_TRUE(result && result->performance);
  EXPECT_EQ(*result->performance, dir / "phrase.performance.json");
  const std::string text = readText(*result->performance);
  EXPECT_EQ(text.find(' '), std::string::npos) << "written compactly: " << text;
  const auto log = parseJson(text);
  ASSERT_TRUE(log && log->is_array());
  ASSERT_EQ(log->size(), 5u);
  const char* types[] = {"cc", "on", "at", "pc", "bend"};
  double lastT = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& e = (*log)[i];
    EXPECT_EQ(e["type"], types[i]);
    EXPECT_GE(e["t"].get<double>(), lastT);
    lastT = e["t"].get<double>();
  }
  EXPECT_EQ((*log)[1]["a"], 62);
  EXPECT_EQ((*log)[1]["b"], 100);
  EXPECT_EQ((*log)[4]["a"], 0);
  EXPECT_EQ((*log)[4]["b"], 9000);
  EXPECT_LT(lastT, 5.0);

  // The next take starts a fresh log; without events it has no file at all.
  const fs::path second = rec.start(mixer, dir.path(), std::string("quiet"));
  feed(mixer, 0, 480);
  const auto quiet = rec.stop();
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->performance);
  EXPECT_FALSE(fs::exists(dir / "quiet.performance.json"));
  EXPECT_EQ(second, dir / "quiet.wav");
}

// A take killed mid-way (kill -9, power cut) keeps the log of all but its last
// second: the journal beside it, as the crash leaves it, is turned into the
// log; the stop of a take that ran its course leaves no journal.
TEST(TakeRecorder, AKilledTakeKeepsItsLogUpToTheLastSecond) {
  testing::TempDir dir;
  RecordingMixer mixer(kStereo);
  TakeRecorder rec;
  const fs::path file = rec.start(mixer, dir / "rec", std::string("cut"));
  const fs::path journal = performanceJournalFor(file);
  EXPECT_EQ(journal, dir / "rec" / ".cut.performance.jsonl");
  rec.logEvent(Ev{0, EvKind::cc, 2, 90});
  rec.logEvent(Ev{0, EvKind::noteOn, 62, 100});
  feedPaced(mixer, rec, 96000, 128);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (readText(journal).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // What a crash now would leave behind, with a line torn by it.
  fs::create_directories(dir / "crash");
  fs::copy_file(file, dir / "crash" / "cut.wav");
  fs::copy_file(journal, dir / "crash" / ".cut.performance.jsonl");
  std::ofstream(dir / "crash" / ".cut.performance.jsonl", std::ios::app) << R"({"t":1.5,"type":"of)";

  ASSERT_TRUE(rec.stop());
  EXPECT_FALSE(fs::exists(journal)) << "a finished take keeps no journal";

  recoverPerformanceLogs(dir / "crash");
  EXPECT_FALSE(fs::exists(dir / "crash" / ".cut.performance.jsonl"));
  const auto log = parseJson(readText(dir / "crash" / "cut.performance.json"));
  ASSERT_TRUE(log && log->is_array());
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0]["type"], "cc");
  EXPECT_EQ((*log)[1]["type"], "on");
  EXPECT_EQ((*log)[1]["b"], 100);
}

// A listing that does not know which take is running (another window, or the
// moment a take is stopping) must not turn its journal into a short log.
TEST(TakeRecorder, AJournalStillHeldByItsTakeIsLeftToIt) {
  testing::TempDir dir;
  RecordingMixer mixer(kStereo);
  TakeRecorder rec;
  const fs::path file = rec.start(mixer, dir.path(), std::string("held"));
  const fs::path journal = performanceJournalFor(file);
  rec.logEvent(Ev{0, EvKind::noteOn, 62, 100});
  feedPaced(mixer, rec, 96000, 128);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (readText(journal).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(readText(journal).empty());

  recoverPerformanceLogs(dir.path());
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(dir / "held.performance.json"));

  rec.logEvent(Ev{0, EvKind::noteOff, 62, 0});
  ASSERT_TRUE(rec.stop());
  const auto log = parseJson(readText(dir / "held.performance.json"));
  ASSERT_TRUE(log && log->is_array());
  EXPECT_EQ(log->size(), 2u);
  EXPECT_FALSE(fs::exists(journal));
}

TEST(PerformanceLog, JournalsAreRecoveredOnlyForTakesThatNeedThem) {
  const std::string line = R"({"t":0.5,"type":"on","a":60,"b":90})"
                           "\n";
  struct Row {
    const char* name;
    bool wav, log, running;
    bool journalLeft;
    const char* logAfter;  // nullptr: no log
  };
  const Row rows[] = {
      {"take without log", true, false, false, false, R"([{"t":0.5,"type":"on","a":60,"b":90}])"},
      {"log already there", true, true, false, false, "[]"},
      {"no audio", false, false, false, false, nullptr},
      {"the take being recorded", true, false, true, true, nullptr},
  };
  for (const Row& r : rows) {
    testing::TempDir dir;
    const fs::path take = dir / "t.wav";
    if (r.wav) std::ofstream(take) << "RIFF";
    if (r.log) std::ofstream(dir / "t.performance.json") << "[]";
    std::ofstream(performanceJournalFor(take)) << line;
    recoverPerformanceLogs(dir.path(), r.running ? std::optional<fs::path>(take) : std::nullopt);
    EXPECT_EQ(fs::exists(performanceJournalFor(take)), r.journalLeft) << r.name;
    if (r.logAfter) {
      EXPECT_EQ(readText(dir / "t.performance.json"), r.logAfter) << r.name;
    } else {
      EXPECT_FALSE(fs::exists(dir / "t.performance.json")) << r.name;
    }
  }
}

TEST(PerformanceLog, TimesAreRoundedToATenthOfAMillisecond) {
  PerformanceLog log;
  const auto t0 = PerformanceLog::Clock::time_point(std::chrono::seconds(1000));
  log.restart(t0);
  EXPECT_TRUE(log.empty());
  log.append(Ev{0, EvKind::noteOn, 60, 100}, t0 + std::chrono::nanoseconds(1'234'560'000));
  log.append(Ev{0, EvKind::noteOff, 60, 0}, t0 + std::chrono::nanoseconds(2'000'040'000));
  log.append(Ev{0, EvKind::cc, 2, 127}, t0 + std::chrono::nanoseconds(2'000'060'000));
  log.append(Ev{0, EvKind::cc, 2, 0}, t0 + std::chrono::seconds(3));
  EXPECT_EQ(log.serialise(),
            "[{\"t\":1.2346,\"type\":\"on\",\"a\":60,\"b\":100},{\"t\":2.0,\"type\":\"off\",\"a\":60,\"b\":0},"
            "{\"t\":2.0001,\"type\":\"cc\",\"a\":2,\"b\":127},{\"t\":3.0,\"type\":\"cc\",\"a\":2,\"b\":0}]");
  log.restart(t0);
  EXPECT_TRUE(log.empty());
}

// A file that refuses every other piece of audio.
class FlakySink final : public TakeSink {
 public:
  explicit FlakySink(std::unique_ptr<TakeSink> real) : real_(std::move(real)) {}
  bool write(const float* data, std::int64_t frames) override {
    return ++calls_ % 2 == 0 && real_->write(data, frames);
  }
  bool finish() override { return real_->finish(); }

 private:
  std::unique_ptr<TakeSink> real_;
  int calls_ = 0;
};

// A take whose program dies (kill -9, power cut) before the stop: its WAV
// header already counts all but the last second of what was written.
TEST(TakeFile, TheHeaderFollowsTheDataAboutOnceASecond) {
  testing::TempDir dir;
  OpenedTake t = createTakeFile(dir.path(), "cut", 48000, 2);
  std::vector<float> block(2 * 4096, 0.25f);
  std::int64_t written = 0;
  while (written < 48000 * 5 / 2) {  // 2.5 s
    ASSERT_TRUE(t.sink->write(block.data(), 4096));
    written += 4096;
  }
  // The header as it stands while the take is still open, as after a crash:
  // the size of its data chunk (readers differ on a header that says 0).
  std::ifstream in(t.path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  std::uint32_t size = 0;
  for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(bytes[data + 4 + static_cast<std::size_t>(i)]);
  const std::int64_t headerFrames = size / 6;  // 24-bit stereo
  EXPECT_GE(headerFrames, written - 48000) << "more than the last second is missing from the header";
  EXPECT_LE(headerFrames, written);
  EXPECT_TRUE(t.sink->finish());
  EXPECT_EQ(static_cast<std::int64_t>(testing::readTake(t.path).left.size()), written);
}

// A take whose file passes 4 GiB (about 4 h 8 min) gets a header whose sizes
// have 64 bits; a WAVE header would give the file a length modulo 2^32. A
// sparse file stands in for the hours of audio.
TEST(TakeFile, AFilePast4GiBGetsAnRf64Header) {
  testing::TempDir dir;
  OpenedTake t = createTakeFile(dir.path(), "long", 48000, 2);
  std::vector<float> block(2 * 4096, 0.25f);
  ASSERT_TRUE(t.sink->write(block.data(), 4096));
  constexpr std::uintmax_t kBig = (std::uintmax_t{5} << 30) + 6;
  fs::resize_file(t.path, kBig);
  ASSERT_TRUE(t.sink->finish());
  std::ifstream in(t.path, std::ios::binary);
  char bytes[28] = {};
  in.read(bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, 4), "RF64");
  EXPECT_EQ(std::string(bytes + 12, 4), "ds64");
  std::uint64_t riffSize = 0;
  for (int i = 7; i >= 0; --i) riffSize = (riffSize << 8) | static_cast<unsigned char>(bytes[20 + i]);
  EXPECT_EQ(riffSize, kBig - 8);
}

TEST(TakeRecorder, LostAudioIsCountedAndReportedAtTheStop) {
  testing::TempDir dir;
  RecordingMixer mixer(kStereo);
  TakeRecorder flaky([](const fs::path& folder, const std::string& base, double sr, int ch, TakeNaming naming) {
    OpenedTake t = createTakeFile(folder, base, sr, ch, naming);
    t.sink = std::make_unique<FlakySink>(std::move(t.sink));
    return t;
  });
  flaky.start(mixer, dir.path(), std::string("flaky"));
  feed(mixer, 0, 4 * 4096);
  ::testing::internal::CaptureStdout();
  const auto result = flaky.stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->failedWrites, 2);
  EXPECT_EQ(result->seconds, 2 * 4096 / kTakeRate) << "only what was written counts";
  EXPECT_THAT(out, HasSubstr("! take flaky.wav"));
  EXPECT_THAT(out, HasSubstr("2 failed writes"));

  // A tap that cannot keep up: a block larger than the mixer's whole ring.
  TakeRecorder rec;
  rec.start(mixer, dir.path(), std::string("lossy"));
  feed(mixer, 0, 1000, 1000);
  const int huge = static_cast<int>(RecordingMixer::kRingFrames) + 1;
  feed(mixer, 1000, huge, huge);
  ::testing::internal::CaptureStdout();
  const auto lossy = rec.stop();
  const std::string out2 = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(lossy);
  EXPECT_EQ(lossy->droppedFrames, huge);
  EXPECT_EQ(lossy->seconds, 1000 / kTakeRate);
  EXPECT_THAT(out2, HasSubstr(std::to_string(huge) + " frames dropped"));

  // A complete take says nothing, and earlier losses of the mixer are not its own.
  rec.start(mixer, dir.path(), std::string("clean"));
  feed(mixer, 0, 5000);
  ::testing::internal::CaptureStdout();
  const auto clean = rec.stop();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->droppedFrames, 0);
}

}  // namespace
}  // namespace ondrel
