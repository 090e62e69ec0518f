#include "host/offline/render_offline.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "engine/voice/sax.h"
#include "host/graph/audio_engine.h"
#include "host/graph/output_graph.h"
#include "host/recording/pcm24.h"
#include "settings/config.h"

namespace ondrel {

namespace {

std::int64_t framesFor(double seconds) {
  if (!std::isfinite(seconds)) throw std::invalid_argument("the render length is not a number of seconds");
  const double frames = std::trunc(seconds * kOfflineRate);
  // 2^63 is exactly representable; anything at or past it does not fit.
  if (!(frames < 9223372036854775808.0)) throw std::invalid_argument("the render length is too long");
  return frames <= 0 ? 0 : static_cast<std::int64_t>(frames);
}

bool isAiff(const std::filesystem::path& out) {
  std::string ext = out.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".aif" || ext == ".aiff";
}

// 24-bit stereo.
constexpr std::int64_t kBytesPerFrame = 6;
// An AIFF file counts its sizes in 32 bits; the header's own bytes stay below.
constexpr std::int64_t kMaxAiffDataBytes = 0xFFFFFFFFLL - 1024;

class SoundFile {
 public:
  explicit SoundFile(const std::filesystem::path& path) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(kOfflineRate);
    info.channels = 2;
    // A WAVE render is RF64 that stays a plain WAVE file while it fits: a
    // WAVE header counts only 4 GiB (about 4 h 8 min at 48 kHz).
    const bool aiff = isAiff(path);
    info.format = (aiff ? SF_FORMAT_AIFF : SF_FORMAT_RF64) | SF_FORMAT_PCM_24;
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file_) throw std::runtime_error("cannot create " + path.string() + ": " + sf_strerror(nullptr));
    if (!aiff) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // Samples beyond full scale become full scale, not wrapped-around noise.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  }
  ~SoundFile() {
    if (file_) sf_close(file_);
  }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  void write(const float* interleaved, sf_count_t frames) {
    if (writeFramesPcm24(file_, interleaved, frames, 2) != frames) {
      throw std::runtime_error(std::string("cannot write the render: ") + sf_strerror(file_));
    }
  }

 private:
  SNDFILE* file_ = nullptr;
};

}  // namespace

void renderOffline(std::shared_ptr<const Bank> bank, std::shared_ptr<const Config> cfg,
                   const std::vector<Ev>& events, double seconds, const std::filesystem::path& out,
                   std::optional<std::uint64_t> seed, const OfflineProgress& progress) {
  const std::int64_t total = framesFor(seconds);
  if (isAiff(out) && total > kMaxAiffDataBytes / kBytesPerFrame) {
    throw std::invalid_argument("an AIFF file holds at most 4 GiB (about 4 h 8 min); render to a .wav file");
  }
  if (events.size() > static_cast<std::size_t>(INT_MAX - 16)) throw std::invalid_argument("too many events");

  const StreamFormat format{kOfflineRate, 2};
  AudioEngine engine(format, kOfflineMaxFrames);
  // Every event is queued before the first frame, so the queue is sized to the list.
  Sax sax(std::move(bank), cfg, kOfflineRate, static_cast<int>(events.size()) + 16);
  if (seed) sax.reseed(*seed);
  for (const Ev& e : events) sax.events.push(e);
  if (const auto dropped = sax.events.dropped(); dropped > 0) {
    std::cout << "! " << dropped << " events dropped" << std::endl;
  }

  GraphNodes nodes = buildGraph(engine, sax, *cfg, format);
  engine.start(kOfflineRate, 0);
  applyRoom(*nodes.room, *cfg);
  applyEcho(*nodes.room, *cfg);
  nodes.room->finalizeEcho();  // a render's settings never change

  SoundFile file(out);
  std::vector<float> interleaved(2 * static_cast<std::size_t>(kOfflineMaxFrames));
  while (engine.manualSampleTime() < total) {
    const auto n = static_cast<int>(std::min<std::int64_t>(kOfflineMaxFrames, total - engine.manualSampleTime()));
    if (engine.renderManual(n) != AudioEngine::ManualStatus::success) break;
    const float* l = engine.manualChannel(0);
    const float* r = engine.manualChannel(1);
    for (int i = 0; i < n; ++i) {
      interleaved[2 * static_cast<std::size_t>(i)] = l[i];
      interleaved[2 * static_cast<std::size_t>(i) + 1] = r[i];
    }
    file.write(interleaved.data(), n);
    if (progress) progress(OfflineBlock{l, r, n, engine.manualSampleTime(), total});
  }
  engine.stop();
}

}  // namespace ondrel
