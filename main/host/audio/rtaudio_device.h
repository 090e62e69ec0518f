#pragma once
// The output device through RtAudio, over one of its back ends:
//   JACK        when a JACK server runs (the player chose it deliberately),
//   PulseAudio  which PipeWire desktops also serve,
//   ALSA        directly on the sound card.
// The environment variable ONDREL_AUDIO_BACKEND (jack, pulse or alsa) limits
// the choice to that one. Each open tries them in that order and keeps the
// first that opens.
//
// RtAudio announces no device changes: the default output's identity (the
// PulseAudio default sink) is compared by checkConfiguration, and a stream
// that stopped by itself (a JACK server that went away) counts as a change.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/audio_device.h"

class RtAudio;

namespace ondrel {

enum class AudioBackend { jack, pulse, alsa };

const char* backendName(AudioBackend b) noexcept;
// The back ends to try, in order, for the given value of ONDREL_AUDIO_BACKEND
// (nullptr or an unknown name: all of them).
std::vector<AudioBackend> audioBackendOrder(const char* forced);

class RtAudioDevice final : public AudioDevice {
 public:
  // `clientName` names the stream (the JACK client, the PulseAudio stream).
  explicit RtAudioDevice(std::string clientName = "Ondrel");
  ~RtAudioDevice() override;
  RtAudioDevice(const RtAudioDevice&) = delete;
  RtAudioDevice& operator=(const RtAudioDevice&) = delete;

  std::string defaultOutputId() override;
  OutputInfo defaultOutputInfo() override;
  double defaultOutputRate() override;

  bool isRunning() override;
  unsigned bufferFrames() override { return rt_ ? bufferFrames_ : 0; }
  int channelCount() override { return rt_ ? channels_ : 0; }

  // The back end of the open stream, else the one the next open tries first.
  AudioBackend backend();

 protected:
  void openStream(double sampleRate, unsigned bufferFrames, AudioRenderer& renderer) override;
  void startStream() override;
  void stopStream() noexcept override;

 private:
  static int callback(void* out, void* in, unsigned frames, double time, unsigned status, void* self);
  // The first usable back end in order; chosen again whenever no stream is open.
  AudioBackend choose();
  bool usable(AudioBackend b);
  void bury(std::unique_ptr<RtAudio> rt);

  std::string clientName_;
  std::vector<AudioBackend> order_;
  std::optional<AudioBackend> chosen_;
  std::unique_ptr<RtAudio> rt_;       // the open stream's
  AudioBackend streamBackend_ = AudioBackend::pulse;
  std::string streamDevice_;          // RtAudio's name of the opened device
  AudioRenderer* renderer_ = nullptr;
  unsigned bufferFrames_ = 0;
  int channels_ = 0;
  bool started_ = false;
  // Instances whose stream the back end closed on its own thread (JACK's
  // shutdown); released only once that thread is surely done with them.
  struct Buried {
    std::chrono::steady_clock::time_point at;
    std::unique_ptr<RtAudio> rt;
  };
  std::vector<Buried> buried_;
};

}  // namespace ondrel
