#include "render_job.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "common/json_read.h"
#include "content/mods/mod_manifest.h"
#include "engine/bank/bank.h"
#include "engine/events/event_list.h"
#include "engine/phrases/phrases.h"
#include "engine/realtime.h"
#include "engine/room/room_fx.h"
#include "engine/room/room_irs.h"
#include "engine/voice/sax.h"
#include "settings/config.h"

namespace ondrel::render {

namespace {

constexpr const char* kBuiltInMod = "alto";

std::shared_ptr<const Bank> loadSound(const RenderOptions& o, Config& cfg, std::string& described) {
  try {
    if (o.bankDir) {
      described = o.bankDir->string();
      return loadBank(*o.bankDir);
    }
    const auto dir = o.resources / "mods" / kBuiltInMod;
    const auto mod = ModManifest::read(dir, true);
    if (!mod || !mod->ready()) {
      throw RenderError("no built-in \"" + std::string(kBuiltInMod) + "\" sound in " + dir.string() +
                        " (give --resources DIR or --bank DIR)");
    }
    // The mod's own defaults are part of its sound.
    Json defaults = Json::object();
    for (const auto& [key, value] : mod->defaultOptions) defaults[key] = value;
    for (const auto& [key, value] : mod->defaultParams) defaults[key] = value;
    cfg.apply(defaults);
    described = mod->bankDir ? mod->bankDir->string() : dir.string();
    return mod->loadBank();
  } catch (const BankError& e) {
    throw RenderError(std::string("cannot load the sound: ") + e.what());
  } catch (const ModLoadError& e) {
    throw RenderError(e.what());
  }
}

EventList loadInput(const RenderOptions& o) {
  try {
    if (o.eventsFile) return loadEvents(*o.eventsFile, kRenderRate);
    if (o.phrase == "ballad") return toEvents(balladEvents(), kRenderRate);
    if (o.phrase == "scale") return toEvents(scaleEvents(), kRenderRate);
    if (o.phrase == "note") return toEvents(noteEvents(o.note, o.breath, o.hold), kRenderRate);
    return toEvents(demoEvents(), kRenderRate);
  } catch (const EventListError& e) {
    throw RenderError(std::string("cannot read the events: ") + e.what());
  }
}

void applySettings(const RenderOptions& o, Config& cfg) {
  if (o.room) {
    if (!cfg.setOption("reverb", *o.room)) {
      throw UsageError("unknown room \"" + *o.room +
                       "\" (smallRoom, mediumRoom, largeRoom, mediumHall, largeHall, plate, cathedral)");
    }
  }
  for (const auto& [key, value] : o.sets) {
    const ApplyResult r = cfg.apply(Json{{key, value}});
    if (const auto it = r.rejected.find(key); it != r.rejected.end()) {
      throw UsageError("--set " + key + ": " + it->second);
    }
  }
}

// The output file, written under a temporary name in the same folder and
// renamed when complete, so a failed render leaves no torn file behind.
class WavWriter {
 public:
  explicit WavWriter(const std::filesystem::path& out) : out_(out) {
    tmp_ = out.parent_path() / ("." + out.filename().string() + "." + std::to_string(::getpid()) + ".partial");
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRenderRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    file_ = sf_open(tmp_.c_str(), SFM_WRITE, &info);
    if (!file_) throw RenderError("cannot write " + out.string() + ": " + sf_strerror(nullptr));
    // Float samples beyond full scale clip instead of wrapping around.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  }
  ~WavWriter() {
    if (file_) sf_close(file_);
    if (!done_) {
      std::error_code ec;
      std::filesystem::remove(tmp_, ec);
    }
  }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void write(const float* interleaved, int frames) {
    if (sf_writef_float(file_, interleaved, frames) != frames) {
      throw RenderError("cannot write " + out_.string() + ": " + sf_strerror(file_));
    }
  }

  void finish() {
    sf_write_sync(file_);
    const int rc = sf_close(file_);
    file_ = nullptr;
    if (rc != 0) throw RenderError("cannot write " + out_.string() + ": " + sf_error_number(rc));
    std::error_code ec;
    std::filesystem::rename(tmp_, out_, ec);
    if (ec) throw RenderError("cannot write " + out_.string() + ": " + ec.message());
    done_ = true;
  }

 private:
  std::filesystem::path out_, tmp_;
  SNDFILE* file_ = nullptr;
  bool done_ = false;
};

}  // namespace

RenderReport runRender(const RenderOptions& o, const Progress& progress) {
  RenderReport report;
  auto cfg = std::make_shared<Config>();
  const auto bank = loadSound(o, *cfg, report.sound);
  applySettings(o, *cfg);
  const EventList input = loadInput(o);

  const double seconds = o.seconds ? *o.seconds : input.seconds + 0.3;
  const auto total = static_cast<std::int64_t>(seconds * kRenderRate);

  const auto roomDir = o.resources / "room";
  RoomIRs::shared().setDirectory(roomDir);
  report.room = cfg->option("reverb").value_or("largeHall");

  Sax sax(bank, cfg, kRenderRate, static_cast<int>(std::min<std::size_t>(input.events.size() + 16, 1u << 30)));
  if (o.seed) sax.reseed(*o.seed);
  for (const Ev& e : input.events) sax.events.push(e);
  report.dropped = sax.events.dropped();

  RoomFX room(kRenderRate);
  room.setEcho(cfg->get(ParamId::echoTimeMs), cfg->get(ParamId::echoFeedback), cfg->get(ParamId::echoToneHz),
               cfg->get(ParamId::echoMix));
  room.setReverb(report.room, cfg->get(ParamId::reverbWet));
  report.roomMissing = cfg->get(ParamId::reverbWet) > 0 && !RoomIRs::shared().ir(report.room);

  WavWriter writer(o.out);
  // The same floating-point mode as the live render thread, so both give the same samples.
  enableFlushToZero();
  std::vector<float> left(kRenderBlock), right(kRenderBlock), frames(2 * kRenderBlock);
  for (std::int64_t done = 0; done < total;) {
    const int n = static_cast<int>(std::min<std::int64_t>(kRenderBlock, total - done));
    sax.render(n, left.data(), right.data());
    room.process(n, left.data(), right.data());
    for (int i = 0; i < n; ++i) {
      frames[2 * i] = left[i];
      frames[2 * i + 1] = right[i];
      report.peak = std::max({report.peak, static_cast<double>(std::abs(left[i])), static_cast<double>(std::abs(right[i]))});
    }
    writer.write(frames.data(), n);
    done += n;
    if (progress) progress(done, total);
  }
  writer.finish();
  report.file = o.out;
  report.frames = total;
  return report;
}

}  // namespace ondrel::render
