#include "takes/control/take_control.h"

#include <cerrno>
#include <system_error>

#include "common/json_read.h"
#include "common/numbers.h"
#include "model/change_log.h"
#include "model/core_error.h"
#include "model/json_format.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_manager.h"
#include "host/recording/take_names.h"
#include "settings/config.h"
#include "takes/capture/capture_names.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordingRuns = "đang ghi âm";
constexpr const char* kCaptureRuns = "đang ghi tín hiệu";

bool takenName(const std::system_error& e) { return e.code() == std::errc::file_exists; }

Json pathOrNull(const std::optional<fs::path>& p) { return p ? Json(p->string()) : Json(nullptr); }

void removeQuietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

}  // namespace

TakeControl::TakeControl(Services services) : s_(std::move(services)) {}

void TakeControl::refuseWhileRunning() const {
  if (s_.midi.captureState().active) throw CoreError(kCaptureRuns);
  if (s_.audio.recording().active) throw CoreError(kRecordingRuns);
}

fs::path TakeControl::startRecording(const std::optional<std::string>& name, const std::string& source) {
  std::lock_guard lock(takeLock_);
  refuseWhileRunning();
  // Named here, so the default name reads this service's clock.
  const fs::path url = s_.audio.startRecording(s_.recordings, takeBaseName(name, s_.now()));
  s_.log.add(source, "", "Bắt đầu ghi âm: " + url.filename().string());
  return url;
}

Json TakeControl::stopRecording(const std::string& source) {
  std::lock_guard lock(takeLock_);
  const auto result = s_.audio.stopRecording();
  if (!result) return Json{{"ok", false}, {"error", "không đang ghi âm"}};
  s_.log.add(source, "",
             "Đã ghi âm " + result->url.filename().string() + " (" + formatFixed(result->seconds, 1) + " s)");
  return Json{{"ok", true},
              {"file", result->url.string()},
              {"seconds", jnum(result->seconds, 10)},
              {"performance", pathOrNull(result->performance)}};
}

Json TakeControl::captureSettingsDocument() const {
  const ActiveIds ids = s_.activeIds ? s_.activeIds() : ActiveIds{};
  Json midi{{"source", nullptr}, {"type", nullptr}, {"flute_mode", nullptr}};
  if (const auto src = s_.midi.connected()) {
    midi["source"] = src->name;
    midi["type"] = src->type;
  }
  if (const auto mode = s_.midi.fluteMode()) midi["flute_mode"] = *mode;
  return Json{{"profile", ids.style},
              {"mod", ids.mod},
              {"values", s_.cfg.snapshot(true)},
              {"midi", midi},
              {"output",
               {{"device", s_.audio.outputName()},
                {"bluetooth", s_.audio.outputBT()},
                {"sample_rate", s_.audio.sampleRate()}}},
              {"started", iso8601(s_.now())}};
}

Json TakeControl::startCapture(const std::optional<std::string>& name, const std::string& source) {
  std::lock_guard lock(takeLock_);
  refuseWhileRunning();
  const fs::path dir = capturesDir();
  fs::create_directories(dir);

  const std::string wanted = takeBaseName(name, s_.now(), "Capture_");
  const std::string settingsText = prettyJson(captureSettingsDocument());
  // Another program (or a copy) may take a name between the check and the
  // creation: every file is created exclusively, and a taken one moves the
  // whole capture on to the next number.
  for (int n = firstFreeCaptureNumber(dir, wanted);; n = firstFreeCaptureNumber(dir, wanted, n + 1)) {
    const std::string base = numberedBase(wanted, n);
    const fs::path settings = dir / (base + ".settings.json");
    const fs::path midi = dir / (base + ".midi.jsonl");
    bool wroteSettings = false;
    try {
      if (!s_.writeNewFile(settings, settingsText)) continue;
      wroteSettings = true;
    } catch (const std::exception&) {
      // The capture goes on without its settings document.
    }
    try {
      s_.midi.startCapture(midi);
    } catch (const std::system_error& e) {
      if (wroteSettings) removeQuietly(settings);
      if (takenName(e)) continue;
      throw;
    }
    fs::path audio;
    try {
      audio = s_.audio.startRecordingExact(dir, base);
    } catch (const std::exception& e) {
      // An error means nothing runs: the MIDI half goes with its files.
      s_.midi.stopCapture();
      removeQuietly(midi);
      if (wroteSettings) removeQuietly(settings);
      const auto* sys = dynamic_cast<const std::system_error*>(&e);
      if (sys && takenName(*sys)) continue;
      throw;
    }
    s_.log.add(source, "", "Bắt đầu ghi tín hiệu MIDI + âm thanh: " + base);
    return Json{{"ok", true}, {"midi", midi.string()}, {"audio", audio.string()}};
  }
}

Json TakeControl::stopCapture(const std::string& source) {
  std::lock_guard lock(takeLock_);
  const auto midi = s_.midi.stopCapture();
  const auto audio = s_.audio.stopRecording();
  if (!midi) return Json{{"ok", false}, {"error", "không đang ghi tín hiệu"}};
  s_.log.add(source, "",
             "Đã ghi " + formatInt(midi->messages) + " tín hiệu MIDI (" + formatFixed(midi->seconds, 1) + " s)");
  return Json{{"ok", true},
              {"midi", midi->url.string()},
              {"messages", midi->messages},
              {"seconds", jnum(midi->seconds, 10)},
              {"audio", audio ? Json(audio->url.string()) : Json(nullptr)}};
}

Json TakeControl::captureJSON() const {
  const auto st = s_.midi.captureState();
  return Json{{"active", st.active},
              {"seconds", jnum(st.seconds, 10)},
              {"messages", st.messages},
              {"file", pathOrNull(st.file)}};
}

void TakeControl::shutdown() {
  std::lock_guard lock(takeLock_);
  s_.midi.stopCapture();
  s_.audio.stopRecording();
}

}  // namespace ondrel
