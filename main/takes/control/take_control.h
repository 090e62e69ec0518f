#pragma once
// Starting and stopping takes. A recording is the audio output as a WAV file
// (with its performance log) in the recordings folder; a capture is the raw
// MIDI input (<base>.midi.jsonl), the audio (<base>.wav, <base>.performance
// .json) and the sound settings in force at its start (<base>.settings.json),
// all under one base name in <recordings>/captures.
//
// One take runs at a time: starts and stops are serialised by the take lock,
// and a start while a take runs is refused. The audio host and the MIDI input
// keep the running files under their own locks; this class names the files,
// calls the services in order and reports.
//
// Threads: any (HTTP connection queues); captureJSON is cheap and touches no
// file, for the 33 ms event stream.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/json_read.h"

namespace ondrel {

class AudioHost;
class ChangeLog;
class Config;
class MidiManager;

class TakeControl {
 public:
  // The active style and mod ids, read together.
  struct ActiveIds {
    std::string style;
    std::string mod;
  };

  struct Services {
    AudioHost& audio;
    MidiManager& midi;
    Config& cfg;
    ChangeLog& log;
    std::filesystem::path recordings;
    std::function<ActiveIds()> activeIds;
    // Local time for default names, UTC for `started`; tests give their own.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    // Creates a new file atomically; false when the name is taken. Tests
    // make the settings write fail with it.
    std::function<bool(const std::filesystem::path&, std::string_view)> writeNewFile =
        [](const std::filesystem::path& p, std::string_view bytes) { return writeNewFileAtomically(p, bytes); };
  };

  explicit TakeControl(Services services);

  // <recordings>/captures (not created here).
  std::filesystem::path capturesDir() const { return s_.recordings / "captures"; }

  // The WAV's location. Throws CoreError while a take runs, or the audio
  // host's error.
  std::filesystem::path startRecording(const std::optional<std::string>& name, const std::string& source);
  // {ok, file, seconds, performance} or {ok: false, error}.
  Json stopRecording(const std::string& source);

  // {ok, midi, audio}. Throws CoreError while a take runs, or the error of
  // the folder, the MIDI log or the audio; nothing runs after an error.
  Json startCapture(const std::optional<std::string>& name, const std::string& source);
  // {ok, midi, messages, seconds, audio} or {ok: false, error}.
  Json stopCapture(const std::string& source);

  // {active, seconds, messages, file}.
  Json captureJSON() const;

  // The capture settings document of a capture starting now.
  Json captureSettingsDocument() const;

  // At program end: a running capture is stopped (its log flushed and
  // closed, its audio finished), as is a plain recording.
  void shutdown();

 private:
  void refuseWhileRunning() const;

  Services s_;
  std::mutex takeLock_;  // starts and stops as wholes
};

}  // namespace ondrel
