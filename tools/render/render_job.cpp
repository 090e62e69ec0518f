/*
 * Renders one set of parsed options into a finished WAV file. The sound comes first because its
 * defaults go into the Config; --room and the --set pairs are then laid over them, and the events
 * are read last. The audio goes to a PartialFile's temporary path, and commit gives it the
 * requested name after renderOffline has returned. The temporary path is also kept in process-wide
 * variables for the signal handler, so two PartialFiles must not be alive at once.
 */
#include "render_job.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "common/json_read.h"
#include "common/numbers.h"
#include "content/mods/mod_manifest.h"
#include "engine/bank/bank.h"
#include "engine/events/event_list.h"
#include "engine/phrases/phrases.h"
#include "engine/room/room_irs.h"
#include "host/offline/render_offline.h"
#include "settings/apply_result.h"
#include "settings/config.h"

namespace ondrel::render {

namespace {

constexpr const char* kBuiltInMod = "alto";

// Sets `described` to the folder named in the report. Only the built-in mod writes defaults into
// cfg; with --bank, cfg stays as it came.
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
    // Params go in after options, so a key present in both ends up with the param's value.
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

// An events file wins over the phrase. Any phrase name not matched here plays the demo, so new
// names must be added both here and in parseOptions.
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

// The room is set first, so a later --set of the same option replaces it. The pairs are applied
// one by one in command-line order: a repeated key keeps its last accepted value, and the first
// rejected one ends the run with its own reason.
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

// The partial file being written, for the signal handler: a fixed buffer,
// since a handler may only call async-signal-safe functions (unlink).
char gPartialPath[4096] = {};
volatile sig_atomic_t gPartialSet = 0;

// Dies of the same signal, so the parent process sees the true cause. The signal is blocked while
// its handler runs, so the raised one is delivered, with the default action, once the handler
// returns.
extern "C" void removePartialAndDie(int signal) {
  if (gPartialSet) ::unlink(gPartialPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The output file is rendered under a temporary name in the same folder and
// renamed when complete, so a failed or interrupted render (Ctrl-C, SIGTERM,
// a closed terminal) leaves no torn file behind.
class PartialFile {
 public:
  // For /a/take.wav and process 42 the temporary name is /a/.take.wav.42.partial. Staying in the
  // same folder lets commit use a plain rename instead of a copy.
  explicit PartialFile(const std::filesystem::path& out)
      : out_(out),
        tmp_(out.parent_path() / ("." + out.filename().string() + "." + std::to_string(::getpid()) + ".partial")) {
    const std::string& text = tmp_.native();
    // The terminating zero must fit too, so the longest path kept is 4095 bytes. For a longer one
    // the flag stays 0 and the handler unlinks nothing.
    if (text.size() < sizeof gPartialPath) {
      std::memcpy(gPartialPath, text.c_str(), text.size() + 1);
      // Set after the copy, since a handler running in between would otherwise unlink a
      // half-written name.
      gPartialSet = 1;
    }
    struct sigaction act {};
    act.sa_handler = removePartialAndDie;
    sigemptyset(&act.sa_mask);
    // The previous actions are saved in before_, and the destructor puts them back.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &act, &before_[i]);
  }
  ~PartialFile() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &before_[i], nullptr);
    gPartialSet = 0;
    if (!done_) {
      std::error_code ec;
      // The error_code form does not throw on a failed removal, which matters because this may run
      // while another exception is unwinding.
      std::filesystem::remove(tmp_, ec);
    }
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::filesystem::path& path() const { return tmp_; }
  // An existing file at the output path is replaced. done_ is set only after a successful rename,
  // so on failure the destructor still removes the partial file.
  void commit() {
    std::error_code ec;
    std::filesystem::rename(tmp_, out_, ec);
    if (ec) throw RenderError("cannot write " + out_.string() + ": " + ec.message());
    done_ = true;
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  std::filesystem::path out_, tmp_;
  struct sigaction before_[std::size(kSignals)] {};
  bool done_ = false;
};

}  // namespace

RenderReport runRender(const RenderOptions& o, const Progress& progress) {
  RenderReport report;
  auto cfg = std::make_shared<Config>();
  const auto bank = loadSound(o, *cfg, report.sound);
  applySettings(o, *cfg);
  const EventList input = loadInput(o);

  // An event list's own length is held to the same bound as --seconds.
  if (!o.seconds && input.seconds > kMaxRenderSeconds) {
    throw UsageError("the event list lasts longer than " + formatInt(static_cast<std::int64_t>(kMaxRenderSeconds)) +
                     " s; give --seconds to render part of it");
  }
  const double seconds = o.seconds ? *o.seconds : input.seconds + 0.3;

  const auto roomDir = o.resources / "room";
  // The shared instance must know the folder before ir() is asked below.
  RoomIRs::shared().setDirectory(roomDir);
  report.room = cfg->option("reverb").value_or("largeHall");
  // With a reverbWet of 0 the response is not looked up and is not reported missing. A missing
  // response does not stop the render.
  report.roomMissing = cfg->get(ParamId::reverbWet) > 0 && !RoomIRs::shared().ir(report.room);

  // Created after the settings and events have been accepted, so a mistake in those touches no
  // file. From here on, any exception removes the partial file.
  PartialFile file(o.out);
  try {
    // Events the voice's queue refuses are reported by the render itself.
    renderOffline(bank, cfg, input.events, seconds, file.path(), o.seed, [&](const OfflineBlock& b) {
      report.frames = b.done;
      const auto frames = static_cast<std::size_t>(b.frames);
      report.peak = peakAfter(peakAfter(report.peak, {b.left, frames}), {b.right, frames});
      if (progress) progress(b.done, b.total);
    });
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  } catch (const std::runtime_error& e) {
    throw RenderError("cannot write " + o.out.string() + ": " + e.what());
  }
  file.commit();
  report.file = o.out;
  return report;
}

double peakAfter(double peak, std::span<const float> samples) {
  // Eight independent lanes, so the loop vectorizes: it runs on every sample rendered.
  constexpr std::size_t kLanes = 8;
  float loudest[kLanes] = {};
  int nan[kLanes] = {};
  const float* x = samples.data();
  const std::size_t n = samples.size();
  std::size_t i = 0;
  // With 20 samples, this loop takes 16 in two passes and the next one takes the last 4 into lane
  // 0.
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      const float a = std::abs(x[i + k]);
      // Only a NaN differs from itself. It also loses the comparison below, so it would vanish
      // from the maximum if it were not noted here.
      nan[k] |= a != a;
      loudest[k] = a > loudest[k] ? a : loudest[k];
    }
  }
  for (; i < n; ++i) {
    const float a = std::abs(x[i]);
    nan[0] |= a != a;
    loudest[0] = a > loudest[0] ? a : loudest[0];
  }
  for (std::size_t k = 0; k < kLanes; ++k) {
    peak = std::max(peak, static_cast<double>(loudest[k]));
    // A NaN lifts the peak to at least 1.0; a peak already at 1.5 stays there.
    if (nan[k]) peak = std::max(peak, 1.0);
  }
  return peak;
}

}  // namespace ondrel::render
