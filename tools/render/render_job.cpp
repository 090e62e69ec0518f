#include "render_job.h"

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
#include "engine/room/room_irs.h"
#include "host/offline/render_offline.h"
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

// The output file is rendered under a temporary name in the same folder and
// renamed when complete, so a failed render leaves no torn file behind.
class PartialFile {
 public:
  explicit PartialFile(const std::filesystem::path& out)
      : out_(out),
        tmp_(out.parent_path() / ("." + out.filename().string() + "." + std::to_string(::getpid()) + ".partial")) {}
  ~PartialFile() {
    if (!done_) {
      std::error_code ec;
      std::filesystem::remove(tmp_, ec);
    }
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::filesystem::path& path() const { return tmp_; }
  void commit() {
    std::error_code ec;
    std::filesystem::rename(tmp_, out_, ec);
    if (ec) throw RenderError("cannot write " + out_.string() + ": " + ec.message());
    done_ = true;
  }

 private:
  std::filesystem::path out_, tmp_;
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

  const auto roomDir = o.resources / "room";
  RoomIRs::shared().setDirectory(roomDir);
  report.room = cfg->option("reverb").value_or("largeHall");
  report.roomMissing = cfg->get(ParamId::reverbWet) > 0 && !RoomIRs::shared().ir(report.room);

  PartialFile file(o.out);
  try {
    // Events the voice's queue refuses are reported by the render itself.
    renderOffline(bank, cfg, input.events, seconds, file.path(), o.seed, [&](const OfflineBlock& b) {
      report.frames = b.done;
      for (int i = 0; i < b.frames; ++i) {
        report.peak = std::max({report.peak, static_cast<double>(std::abs(b.left[i])),
                                static_cast<double>(std::abs(b.right[i]))});
      }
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

}  // namespace ondrel::render
