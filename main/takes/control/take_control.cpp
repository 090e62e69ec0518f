/*
 * Drives the audio host and the MIDI input as one take at a time and turns their results into JSON
 * replies and change log lines. A start locks, refuses if something runs, picks a base name, then
 * creates files; a capture does this in the order settings, MIDI, audio, and undoes the earlier
 * steps when a later one fails. A stop collects the results of both services and sums up what was
 * lost in a Loss, which feeds the log line and the "incomplete" part of the reply. The take lock
 * is not recursive, so the helpers called under it must not lock it again.
 */
#include "takes/control/take_control.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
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

// Comparing with the portable errc condition matches EEXIST from both the system and the generic
// error category.
bool takenName(const std::system_error& e) { return e.code() == std::errc::file_exists; }

// Writes null for an absent path, so the key stays in the reply.
Json pathOrNull(const std::optional<fs::path>& p) { return p ? Json(p->string()) : Json(nullptr); }

// What a take lost on its way to the disk (a full disk, a disk too slow):
// said in the stop reply and the change log, never only on the console.
struct Loss {
  double seconds = 0;         // audio
  std::int64_t messages = 0;  // MIDI lines
  std::vector<std::string> reasons;

  // Judged by the reasons, not the amounts, since a failed performance log costs neither audio
  // seconds nor MIDI messages.
  bool any() const { return !reasons.empty(); }
  // One recording can add up to three reasons, as failed writes, dropped frames and a failed
  // performance log are tested independently. The error text is appended only when there is one,
  // so no bare colon is left.
  void add(const TakeResult& r) {
    if (!r.incomplete()) return;
    seconds += r.missingSeconds();
    if (r.failedWrites > 0)
      reasons.push_back(r.error.empty() ? "không ghi được vào file âm thanh"
                                        : "không ghi được vào file âm thanh: " + r.error);
    if (r.droppedFrames > 0) reasons.push_back("máy không ghi kịp âm thanh");
    if (r.performanceError) reasons.push_back("không ghi được nhật ký diễn tấu: " + *r.performanceError);
  }
  // Shares its reasons with the audio overload, so a capture that lost both MIDI and audio is
  // reported in one line.
  void add(const MidiManager::CaptureResult& r) {
    if (r.lost <= 0) return;
    messages += r.lost;
    reasons.push_back("không ghi được vào file tín hiệu MIDI");
  }
  // Joins with "; " between reasons only: two reasons A and B give "A; B", one gives "A", none
  // gives an empty string.
  std::string reason() const {
    std::string joined;
    for (const auto& r : reasons) joined += (joined.empty() ? "" : "; ") + r;
    return joined;
  }
  // {seconds, messages (captures only), error}
  Json json(bool capture) const {
    // A plain recording passes false and gets no "messages" key; a capture gets it even when the
    // count is 0.
    Json doc{{"seconds", jnum(seconds, 10)}, {"error", reason()}};
    if (capture) doc["messages"] = messages;
    return doc;
  }
  // The MIDI part appears only for a count above 0, so the same wording serves recordings and
  // captures.
  std::string line(const std::string& take) const {
    std::string missing = formatFixed(seconds, 1) + " s âm thanh";
    if (messages > 0) missing += ", " + formatInt(messages) + " tín hiệu MIDI";
    return "Bản thu " + take + " không trọn vẹn (thiếu " + missing + "): " + reason() + ". Phần đã ghi vẫn được giữ.";
  }
};

}  // namespace

TakeControl::TakeControl(Services services) : s_(std::move(services)) {}

// Call with takeLock_ held; otherwise another start could slip in between this check and the
// caller's own start. The capture is tested first because it also runs an audio recording, which
// would otherwise give the less exact message.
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
  // No result means that no recording was running, which is answered as a refusal rather than
  // thrown.
  if (!result) return Json{{"ok", false}, {"error", "không đang ghi âm"}};
  s_.log.add(source, "",
             "Đã ghi âm " + result->url.filename().string() + " (" + formatFixed(result->seconds, 1) + " s)");
  Json reply{{"ok", true},
             {"file", result->url.string()},
             {"seconds", jnum(result->seconds, 10)},
             {"performance", pathOrNull(result->performance)}};
  Loss loss;
  loss.add(*result);
  if (loss.any()) {
    s_.log.add(source, "", loss.line(result->url.filename().string()));
    reply["incomplete"] = loss.json(false);
  }
  return reply;
}

// Takes no lock itself: startCapture calls it while holding takeLock_, and locking that mutex
// again on the same thread would be undefined behaviour.
Json TakeControl::captureSettingsDocument() const {
  // The callback is optional; calling an empty std::function would throw, so empty ids stand in.
  const ActiveIds ids = s_.activeIds ? s_.activeIds() : ActiveIds{};
  // The keys start as null and are filled in separately, so the document has the same shape with
  // no MIDI source or no flute mode.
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
  // An existing folder is no error here. A failure throws before any file is made or any service
  // started.
  fs::create_directories(dir);

  const std::string wanted = takeBaseName(name, s_.now(), "Capture_");
  // Built once before the loop, so a retry under another number keeps the same settings and the
  // same start time.
  const std::string settingsText = prettyJson(captureSettingsDocument());
  // Another program (or a copy) may take a name between the check and the
  // creation: every file is created exclusively, and a taken one moves the
  // whole capture on to the next number.
  for (int n = firstFreeCaptureNumber(dir, wanted);; n = firstFreeCaptureNumber(dir, wanted, n + 1)) {
    const std::string base = numberedBase(wanted, n);
    const fs::path settings = dir / (base + ".settings.json");
    const fs::path midi = dir / (base + ".midi.jsonl");
    // Records whether this call created the settings file. The rollbacks below delete it only
    // then, because a file at that path might otherwise belong to someone else.
    bool wroteSettings = false;
    try {
      // False means the name is taken, and nothing has been created for this number yet, so moving
      // on needs no cleanup.
      if (!s_.writeNewFile(settings, settingsText)) continue;
      wroteSettings = true;
    } catch (const std::exception&) {
      // The capture goes on without its settings document.
    }
    try {
      s_.midi.startCapture(midi);
    } catch (const std::system_error& e) {
      // A settings file left behind would belong to no capture, so it goes both before a retry and
      // before the error is passed on.
      if (wroteSettings) removeQuietly(settings);
      if (takenName(e)) continue;
      throw;
    }
    fs::path audio;
    try {
      // Started last, with the exact base name, so that the WAV matches the two files already
      // created. If "X" is taken only as a WAV, this is the step that finds out.
      audio = s_.audio.startRecordingExact(dir, base);
    } catch (const std::exception& e) {
      // An error means nothing runs: the MIDI half goes with its files.
      s_.midi.stopCapture();
      removeQuietly(midi);
      if (wroteSettings) removeQuietly(settings);
      // The catch is wide so that the cleanup runs for all standard exceptions; the cast then
      // singles out a taken name, which is retried. The bare throw passes on the original
      // exception with its own type.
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
  Json reply{{"ok", true},
             {"midi", midi->url.string()},
             {"messages", midi->messages},
             {"seconds", jnum(midi->seconds, 10)},
             {"audio", audio ? Json(audio->url.string()) : Json(nullptr)}};
  Loss loss;
  loss.add(*midi);
  if (audio) loss.add(*audio);
  if (loss.any()) {
    const std::string name = midi->url.filename().string();
    // Cuts the full double ending, which stem() would not: "Capture_7.midi.jsonl" becomes
    // "Capture_7", the base name shared by the capture's files.
    s_.log.add(source, "", loss.line(name.substr(0, name.size() - std::string_view(".midi.jsonl").size())));
    reply["incomplete"] = loss.json(true);
  }
  return reply;
}

// Does not take takeLock_, so a poll is not held up by a start or stop that is busy with files.
Json TakeControl::captureJSON() const {
  const auto st = s_.midi.captureState();
  return Json{{"active", st.active},
              {"seconds", jnum(st.seconds, 10)},
              {"messages", st.messages},
              {"file", pathOrNull(st.file)}};
}

// Waits for a start or stop in progress, then stops both halves; a stop with nothing running is an
// ordinary empty result.
void TakeControl::shutdown() {
  std::lock_guard lock(takeLock_);
  s_.midi.stopCapture();
  s_.audio.stopRecording();
}

}  // namespace ondrel
