// The status documents: state, live, MIDI, recording, the active mod's
// summary and the info document. Each is built fresh from the services' own
// readings, every telemetry slot read once; none takes switchMutex, so one
// built during a switch may show the old style with the new mod.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "common/json_read.h"
#include "common/numbers.h"
#include "common/read_file.h"
#include "content/mods/mod_catalog.h"
#include "core/app_core.h"
#include "model/json_format.h"
#include "engine/bank/bank.h"
#include "engine/phrases/phrases.h"
#include "engine/voice/telemetry.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"
#include "takes/takes.h"

namespace ondrel {

namespace {

// Whole numbers of telemetry and settings: truncated toward zero, never
// undefined for a wild value.
std::int64_t whole(double x) { return saturateToInt64(x); }

double decibels(double x) { return jnum(20 * std::log10(std::max(x, 0.000001)), 10); }

Json pathOrNull(const std::optional<std::filesystem::path>& p) { return p ? Json(p->string()) : Json(nullptr); }

template <typename T>
Json orNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// The slots the live document reads, each read once. Before start there is
// no engine: a fresh engine's readings (zeros; event times long ago).
class Slots {
 public:
  explicit Slots(const std::shared_ptr<const Telemetry>& tele) {
    static const Telemetry fresh;
    const Telemetry& t = tele ? *tele : fresh;
    for (TL slot : kRead) v_[static_cast<std::size_t>(slot)] = t.get(slot);
  }
  double operator[](TL slot) const { return v_[static_cast<std::size_t>(slot)]; }

 private:
  static constexpr TL kRead[] = {
      TL::time,     TL::active,    TL::midi,      TL::cents,       TL::breath,  TL::breathTarget,
      TL::dyn,      TL::wpp,       TL::wmf,       TL::wff,         TL::loudDb,  TL::vibDepth,
      TL::vibRate,  TL::autoVib,   TL::legatoT,   TL::attackT,     TL::growl,   TL::edge,
      TL::noise,    TL::bendCents, TL::bite,      TL::overblow,    TL::velocity, TL::porta,
      TL::glide,    TL::lastCtl,   TL::lastCtlVal, TL::lastCtlTime, TL::fnState, TL::fnSemis};
  std::array<double, kTelemetrySlots> v_{};
};

// Seconds since an engine event at `at`, null for one never set or more than
// a minute ago.
Json ago(double now, double at) {
  const double d = now - at;
  if (at >= 0 && d >= 0 && d <= 60) return jnum(d, 1000);
  return nullptr;
}

// `text` in double quotes as a POSIX shell reads it: the command is pasted
// into one, so a quote, backslash, dollar or backquote in a path stays text.
std::string shellQuoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The source the MIDI input is connected to. A test run never starts the
// input, so a source "connected" by a selection there sends nothing: none.
std::optional<MidiSourceInfo> connection(bool inputRunning, const MidiManager& midi) {
  if (!inputRunning) return std::nullopt;
  return midi.connected();
}

Json sourceRef(const MidiSourceInfo& s) { return Json{{"id", s.id}, {"name", s.name}, {"type", s.type}}; }

// The active mod's summary from one reading of the mod and the bank.
Json modSummary(const std::string& id, const std::optional<ModManifest>& mod, const std::shared_ptr<const Bank>& bank) {
  if (!mod) return Json{{"id", id}};
  return Json{{"id", id},
              {"name", mod->name},
              {"short", memberString(mod->json, "short").value_or(mod->name)},
              {"key", memberString(mod->json, "key").value_or("")},
              {"written_offset", mod->voicing.writtenOffset},
              {"low_midi", bank ? bank->lowMidi() : 0},
              {"high_midi", bank ? bank->highMidi() : 0},
              {"voicing",
               {{"body_hz", mod->voicing.bodyHz}, {"buzz_hz", mod->voicing.buzzHz}, {"air_hz", mod->voicing.airHz}}}};
}

Json noteDocument(const Slots& T, int writtenOffset, double tuneA4) {
  if (!(T[TL::active] > 0.5))
    return Json{{"active", false}, {"midi", nullptr}, {"name", nullptr}, {"written", nullptr}, {"cents", 0},
                {"hz", nullptr}};
  const std::int64_t n = whole(roundHalfAway(T[TL::midi]));
  const double cents = T[TL::cents];
  const double hz = tuneA4 * std::pow(2.0, (cents / 100 + static_cast<double>(n) - 69) / 12);
  return Json{{"active", true},
              {"midi", n},
              {"name", noteName(n)},
              {"written", noteName(n + writtenOffset)},
              {"cents", jnum(cents, 10)},
              {"hz", jnum(hz, 10)}};
}

// The update status read from the information file, until the shell
// installs its own: updating is off.
Json updatesFromInfoFile(const std::filesystem::path& infoFile) {
  Json info = Json::object();
  if (auto bytes = readFile(infoFile))
    if (auto parsed = parseJson(*bytes); parsed && parsed->is_object()) info = std::move(*parsed);
  return Json{{"enabled", false},
              {"feed", nullptr},
              {"version", memberString(info, "CFBundleShortVersionString").value_or("")},
              {"build", memberString(info, "CFBundleVersion").value_or("")}};
}

}  // namespace

Json AppCore::recordingJSON() const {
  const TakeStatus take = host_->recording();
  return Json{{"active", take.active},
              {"seconds", jnum(take.seconds, 10)},
              {"file", take.active ? pathOrNull(take.file) : Json(nullptr)}};
}

Json AppCore::modRef() const {
  const std::string id = activeModId();
  return modSummary(id, mods_->get(id), host_->bank());
}

std::filesystem::path AppCore::mcpScript() const { return resourceDir_ / "mcp" / "pemblo_mcp.py"; }

std::string AppCore::mcpCommand() const {
  std::string command = "claude mcp add pemblo -- python3 " + shellQuoted(mcpScript().string());
  // The script looks in the default data folder and on the usual ports; a run
  // elsewhere is named, so the command reaches this program.
  if (opts_.dataDir)
    command += " --data-dir " + shellQuoted(std::filesystem::absolute(*opts_.dataDir).lexically_normal().string());
  else if (opts_.port != LaunchOptions{}.port && server_ && server_->port() != 0)
    command += " --url http://127.0.0.1:" + formatInt(server_->port());
  return command;
}

Json AppCore::midiJSON() const {
  const bool running = midiFollow_.started;
  const auto connected = connection(running, *midi_);
  Json sources = Json::array();
  for (const MidiSourceInfo& s : midi_->sources()) {
    Json entry = sourceRef(s);
    entry["offline"] = s.offline;
    entry["connected"] = connected && connected->id == s.id;
    sources.push_back(std::move(entry));
  }
  return Json{{"mode", running ? midi_->mode() : std::string("off")},
              {"selected", running ? orNull(midi_->manualID()) : Json(nullptr)},
              {"connected", connected ? sourceRef(*connected) : Json(nullptr)},
              {"sources", std::move(sources)}};
}

Json AppCore::stateJSON() const {
  const double rate = host_->sampleRate();
  // A sound server (JACK) runs its own period whatever bufferFrames says:
  // then its period and the playback latency of our ports are the truth.
  const auto server = host_->serverTiming();
  const double frames = server ? server->periodFrames : (*cfg_)["bufferFrames"];
  const double latencyFrames = server && server->latencyFrames > 0 ? server->latencyFrames : frames;
  const Json output = {{"device", host_->outputName()},
                       {"bluetooth", host_->outputBT()},
                       {"sample_rate", whole(rate)},
                       {"buffer_frames", whole(frames)},
                       {"latency_ms", jnum(latencyFrames / rate * 1000, 10)},
                       {"monitor", (*cfg_)["monitorVolume"]},
                       {"audio_running", !host_->audioStalled()},
                       {"audio_restarts", host_->audioRestarts()},
                       {"xruns", host_->xruns()}};
  return Json{{"midi", midiJSON()},
              {"output", output},
              {"recording", recordingJSON()},
              {"capture", takes_->control().captureJSON()},
              {"profile", styleRef()},
              {"mod", modRef()},
              {"note_display", cfg_->option("noteDisplay").value_or("concert")},
              {"test_mode", opts_.test}};
}

Json AppCore::liveJSON(bool spectrum, bool takeMeters) const {
  const Slots T(host_->liveTelemetry());
  const double now = T[TL::time];
  const std::string modId = activeModId();
  const std::optional<ModManifest> mod = mods_->get(modId);
  const bool sounding = T[TL::active] > 0.5;
  const double bend = jnum(T[TL::bendCents], 10);

  const Meters meters = takeMeters ? host_->takeMeters() : host_->meters();
  const Json out = {{"peak_db", decibels(meters.peak)}, {"rms_db", decibels(meters.rms)}, {"clip", meters.peak > 0.98}};

  const Json fx = {{"vibrato",
                    {{"depth", sounding ? jnum(T[TL::vibDepth], 10) : 0.0},
                     {"rate", jnum(T[TL::vibRate], 100)},
                     {"auto", T[TL::autoVib] > 0.5}}},
                   {"legato_ago", ago(now, T[TL::legatoT])},
                   {"attack_ago", ago(now, T[TL::attackT])},
                   {"growl", jnum(T[TL::growl], 1000)},
                   {"edge", jnum(T[TL::edge], 1000)},
                   {"reverb", (*cfg_)["reverbWet"]},
                   {"noise", jnum(T[TL::noise], 1000)},
                   {"bend_cents", bend}};

  const auto source = connection(midiFollow_.started, *midi_);
  const auto activity = midi_->lastActivity();
  Json activityAgo = nullptr;
  if (activity) {
    const std::chrono::duration<double> since = std::chrono::system_clock::now() - *activity;
    activityAgo = jnum(since.count(), 1000);
  }
  const Json midi = {{"connected", source.has_value()},
                     {"name", source ? Json(source->name) : Json(nullptr)},
                     {"type", source ? Json(source->type) : Json(nullptr)},
                     {"activity_ago", activityAgo},
                     {"flute_mode", orNull(midi_->fluteMode())}};

  const double ctlTime = T[TL::lastCtlTime];
  Json lastCtl = ctlTime > 0 ? Json{{"num", whole(T[TL::lastCtl])},
                                    {"val", whole(T[TL::lastCtlVal])},
                                    {"ago", jnum(std::max(now - ctlTime, 0.0), 1000)}}
                             : Json(nullptr);
  // A program change is no controller: its number is said as such, so no
  // reader shows it as controller 1000 and more.
  if (ctlTime > 0 && T[TL::lastCtl] >= kLastCtlProgramBase)
    lastCtl["program"] = whole(T[TL::lastCtl] - kLastCtlProgramBase);
  const Json inputs = {{"bite", jnum(T[TL::bite], 1000)},
                       {"overblow", jnum(T[TL::overblow], 1000)},
                       {"velocity", whole(T[TL::velocity])},
                       {"porta", jnum(T[TL::porta], 1000)},
                       {"glide_cents", jnum(T[TL::glide], 10)},
                       {"bend_cents", bend},
                       {"last_ctl", lastCtl},
                       {"fn_state", whole(T[TL::fnState])},
                       {"fn_semis", whole(T[TL::fnSemis])}};

  Json doc = {{"t", jnum(now, 1000)},
              {"note", noteDocument(T, mod ? mod->voicing.writtenOffset : 9, (*cfg_)["tuneA4"])},
              {"breath", jnum(T[TL::breath], 1000)},
              {"breath_target", jnum(T[TL::breathTarget], 1000)},
              {"threshold", (*cfg_)["breathThreshold"]},
              {"dyn", jnum(T[TL::dyn], 1000)},
              {"layers", {jnum(T[TL::wpp], 1000), jnum(T[TL::wmf], 1000), jnum(T[TL::wff], 1000)}},
              {"level_db", jnum(T[TL::loudDb], 10)},
              {"out", out},
              {"fx", fx},
              {"midi", midi},
              {"inputs", inputs},
              {"recording", recordingJSON()},
              {"capture", takes_->control().captureJSON()},
              {"profile", styleRef()},
              {"mod", modSummary(modId, mod, host_->bank())}};
  if (spectrum) doc["spectrum"] = host_->spectrumNow();
  return doc;
}

Json AppCore::infoJSON() const {
  const std::string modId = activeModId();
  const std::optional<ModManifest> active = mods_->get(modId);
  const std::shared_ptr<const Bank> bank = host_->bank();

  Json mods = Json::array();
  for (const ModManifest& m : mods_->mods()) mods.push_back(Json{{"id", m.id}, {"name", m.name}, {"ready", m.ready()}});
  Json freqs = Json::array();
  for (double f : host_->spectrum().freqs()) freqs.push_back(jnum(f, 10));

  return Json{
      {"app", "Ondrel"},
      {"version", APP_VERSION},
      {"updates", updatesJSON ? updatesJSON() : updatesFromInfoFile(resourceDir_ / "info.json")},
      {"content", contentJSON()},
      {"sample_rate", whole(host_->sampleRate())},
      {"port", server_ ? server_->port() : 0},
      {"bank",
       {{"name", active ? active->name : "?"},
        {"mod", modId},
        {"low_midi", bank ? bank->lowMidi() : 0},
        {"high_midi", bank ? bank->highMidi() : 0},
        {"layers", {"pp", "mf", "ff"}}}},
      {"mods", std::move(mods)},
      {"spectrum_freqs", std::move(freqs)},
      {"mcp_command", mcpCommand()},
      {"data",
       {{"recordings", paths_->recordings().string()},
        {"profiles", paths_->profiles().string()},
        {"previews", paths_->previews().string()},
        {"support", paths_->support().string()},
        {"copied_from_vurline", paths_->legacyCopy}}},
      {"test_mode", opts_.test}};
}

Json AppCore::exportStyle(const std::string& id, bool write) {
  return ondrel::exportStyle({*styles_, *mods_, log_, paths_->exports(), styleWriteLock_}, id, write);
}

ImportedStyle AppCore::importStyle(const Json& document, const std::string& source) {
  // The new style's id is chosen and stored under styleWriteLock inside.
  return ondrel::importStyle({*styles_, *mods_, log_, paths_->exports(), styleWriteLock_}, document, source);
}

}  // namespace ondrel
