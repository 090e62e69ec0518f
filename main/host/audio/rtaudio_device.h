#pragma once
// The output device over one of three back ends:
//   JACK        when a JACK server runs with playback ports (the player chose
//               it deliberately), through the program's own JACK client
//               (jack_output.h): the one that holds the MIDI ports when MIDI
//               comes through JACK, so both share one process cycle;
//   PulseAudio  which PipeWire desktops also serve, through RtAudio;
//   ALSA        directly on the sound card, through RtAudio.
// The environment variable ONDREL_AUDIO_BACKEND (jack, pulse or alsa) limits
// the choice to that one. Each open tries them in that order and keeps the
// first that opens.
//
// No back end announces device changes: the default output's identity (the
// PulseAudio default sink) is compared by checkConfiguration, and a stream
// that stopped by itself (a JACK server that went away) counts as a change.
//
// A start asks for the output's name, then its rate, then opens it, and each
// look at JACK is a client connection of its own (tens of milliseconds). One
// look is therefore reused while no stream is open, for a couple of seconds;
// closing a stream or failing to open one forgets it. The first look starts
// when the device is made, on a thread of its own, so that it overlaps the
// caller's next work (the program loads its sound meanwhile); the first
// question waits for it. Everything else runs on the main thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/audio/audio_device.h"

class RtAudio;

namespace ondrel {

class JackClient;
class JackOutput;

enum class AudioBackend { jack, pulse, alsa };

const char* backendName(AudioBackend b) noexcept;
// The back ends to try, in order, for the given value of ONDREL_AUDIO_BACKEND
// (nullptr or an unknown name: all of them).
std::vector<AudioBackend> audioBackendOrder(const char* forced);

class RtAudioDevice final : public AudioDevice {
 public:
  // `clientName` names the stream (the JACK client, the PulseAudio stream).
  // `jack`: the program's JACK client (the MIDI service's), which a JACK
  // stream then shares; without it, or once its server is gone, a JACK
  // stream opens a client of its own.
  explicit RtAudioDevice(std::string clientName = "Ondrel", std::shared_ptr<JackClient> jack = nullptr);
  ~RtAudioDevice() override;
  RtAudioDevice(const RtAudioDevice&) = delete;
  RtAudioDevice& operator=(const RtAudioDevice&) = delete;

  std::string defaultOutputId() override;
  OutputInfo defaultOutputInfo() override;
  double defaultOutputRate() override;

  bool isRunning() override;
  unsigned bufferFrames() override;
  int channelCount() override { return streamOpen() ? channels_ : 0; }
  std::optional<ServerTiming> serverTiming() override;
  std::int64_t xruns() override;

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
  // RtAudio's default output on a back end: its index and description.
  struct Output {
    unsigned id = 0;
    std::string name;
    unsigned channels = 0;
    unsigned preferredRate = 0;
  };
  // A look at the back ends in order: the first that answers, and the
  // default output of the last one asked that RtAudio describes.
  struct Look {
    std::optional<std::chrono::steady_clock::time_point> at;
    std::optional<AudioBackend> chosen;
    std::optional<AudioBackend> outputOf;
    std::optional<Output> output;
  };
  // Any thread: they touch no member. `jack`: a client to look through
  // (else a look opens one of its own).
  static std::optional<Output> probe(AudioBackend b, const std::shared_ptr<JackClient>& jack);
  static Look lookAt(const std::vector<AudioBackend>& order, const std::shared_ptr<JackClient>& jack);
  bool streamOpen() const { return rt_ || jack_; }
  // The shared JACK client while its server runs.
  std::shared_ptr<JackClient> liveJack() const;
  void openJack(double sampleRate, AudioRenderer& renderer);
  void adopt(const Look& look);
  // Waits for the look begun at construction and takes it.
  void settle();
  std::optional<Output> defaultOutput(AudioBackend b);
  bool lookFresh() const;
  void forgetLook();
  void bury(std::unique_ptr<RtAudio> rt);

  std::string clientName_;
  std::shared_ptr<JackClient> sharedJack_;
  std::vector<AudioBackend> order_;
  std::optional<AudioBackend> chosen_;
  // The last look at the back ends (see the top of this file).
  std::optional<std::chrono::steady_clock::time_point> lookedAt_;
  std::optional<AudioBackend> outputOf_;  // the back end `output_` describes
  std::optional<Output> output_;
  std::future<Look> ahead_;  // the look begun at construction, until settled
  std::unique_ptr<RtAudio> rt_;       // the open stream's, on PulseAudio or ALSA
  std::unique_ptr<JackOutput> jack_;  // the open stream, on JACK
  std::int64_t closedXruns_ = 0;      // of the JACK streams closed before
  std::atomic<std::int64_t> underflows_{0};  // RtAudio's, counted on its thread
  std::vector<std::string> jackPlayback_;  // where jack_'s ports go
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
