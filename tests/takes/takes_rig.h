#pragma once
// The services takes are made of, real but without hardware: the audio host
// on the fake output device (started), MIDI input on the scripted MIDI
// service with one controller connected, a change log, and the recordings
// folder in a temporary folder.

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "model/change_log.h"
#include "host/audio_host/host_rig.h"
#include "host/midi/midi_manager.h"
#include "support/fake_midi.h"
#include "takes/control/take_control.h"

namespace ondrel::testing {

// A local time, as the default take names show it.
inline std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute,
                                                       int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class TakesRig {
 public:
  explicit TakesRig(bool startAudio = true) {
    audio.cfg->set(ParamId::flushSeconds, 0);  // no stale input to drop on the fresh connection
    fake->setSources({FakeMidiSystem::source(1, "Lumaro PRO", "usb")});
    MidiManager::Options o;
    o.system = fake;
    o.mainQueue = &audio.queue;
    midi = std::make_unique<MidiManager>(*audio.cfg, std::move(o));
    // As the program wires it: input plays and reaches a take's performance log.
    midi->setOnEvent([host = audio.host.get()](const Ev& ev) { host->midiEvent(ev); });
    midi->start();
    audio.queue.runPending();
    if (startAudio) audio.host->start();
  }
  ~TakesRig() {
    midi->stopCapture();
    audio.host->stopRecording();
  }

  TakeControl::Services controlServices() {
    return TakeControl::Services{*audio.host, *midi, *audio.cfg, log, recordings,
                                 [] { return TakeControl::ActiveIds{"warm", "alto"}; }, [this] { return now; }};
  }

  // Messages from the controller, and audio through the output.
  void play(std::vector<std::uint8_t> bytes) { fake->deliver(std::move(bytes)); }
  void pump(int frames = 9000) { audio.pump(frames); }

  std::vector<std::string> logTexts() const {
    std::vector<std::string> out;
    const Json doc = log.since(0);
    for (const auto& e : doc["entries"]) out.push_back(e["what"].get<std::string>());
    return out;
  }

  HostRig audio;
  std::shared_ptr<FakeMidiSystem> fake = std::make_shared<FakeMidiSystem>();
  std::unique_ptr<MidiManager> midi;
  ChangeLog log;
  std::filesystem::path recordings = audio.dir / "Music" / "Ondrel";
  std::filesystem::path captures = recordings / "captures";
  std::chrono::system_clock::time_point now = localTime(2024, 3, 5, 21, 7, 9);
};

}  // namespace ondrel::testing
