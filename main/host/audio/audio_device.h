#pragma once
// The output device as the live host needs it: the default output's name,
// transport and rate, a stream opened at a rate with a buffer size whose
// render thread calls an AudioRenderer with one buffer per channel, and a
// notice when the audio configuration changes.
//
// Implementations: RtAudioDevice for the program; a fake for tests. The
// control operations run on the main thread; renderAudio runs on the
// device's render thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/rt/realtime.h"

namespace ondrel {

// What a device stream's render thread calls for each block.
class AudioRenderer {
 public:
  // `channels[c]` holds `frames` samples of channel c, to be filled.
  virtual void renderAudio(int frames, float* const* channels, int channelCount) noexcept
      ONDREL_NONBLOCKING = 0;

 protected:
  ~AudioRenderer() = default;
};

// A failure to open or start a stream, with the back end's own description.
class AudioDeviceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OutputInfo {
  std::string name = "?";
  bool bluetooth = false;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  // ---- The default output (main thread) ----

  // Something that changes when the system's default output does; compared
  // once a second by checkConfiguration.
  virtual std::string defaultOutputId() = 0;
  // Name ("?" when unknown) and whether the transport is Bluetooth.
  virtual OutputInfo defaultOutputInfo() = 0;
  // The output's own sample rate; 0 when it cannot tell.
  virtual double defaultOutputRate() = 0;

  // ---- The stream (main thread) ----

  // Opens a stream on the default output at `sampleRate` with about
  // `bufferFrames` frames per block (0: the back end's choice). An open
  // stream is stopped and closed first. Throws AudioDeviceError.
  void open(double sampleRate, unsigned bufferFrames, AudioRenderer& renderer);
  // Starts the open stream. Throws AudioDeviceError.
  void start();
  // Stops and closes the stream; once it returns the renderer is not called
  // any more. Harmless without a stream.
  void stop() noexcept;
  // The stream runs: opened, started, and neither stopped nor lost.
  virtual bool isRunning() = 0;
  // Frames per block of the open stream; 0 without one.
  virtual unsigned bufferFrames() = 0;
  // Output channels of the open stream; 0 without one.
  virtual int channelCount() = 0;
  // What a sound server imposes on the open stream instead of the block
  // size asked for (JACK: its period, and the playback latency of our
  // ports); nothing for other back ends and without a stream.
  struct ServerTiming {
    unsigned periodFrames = 0;
    unsigned latencyFrames = 0;
  };
  virtual std::optional<ServerTiming> serverTiming() { return std::nullopt; }
  // Times the output was late since the device was made (JACK's xruns, an
  // underflow RtAudio reports), over every stream it opened.
  virtual std::int64_t xruns() { return 0; }

  // ---- Configuration changes ----

  // The handler runs on the thread that calls checkConfiguration.
  void setConfigurationChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }
  // Main thread, once a second: calls the handler when the default output
  // is no longer the one the stream was opened on, or when a started stream
  // stopped by itself (once per such stop).
  void checkConfiguration();

 protected:
  // For back ends that do hear of a change: the same as a change found by
  // checkConfiguration.
  void notifyConfigurationChange() {
    if (onChange_) onChange_();
  }

  virtual void openStream(double sampleRate, unsigned bufferFrames, AudioRenderer& renderer) = 0;
  virtual void startStream() = 0;
  virtual void stopStream() noexcept = 0;

 private:
  std::function<void()> onChange_;
  std::string openedOn_;   // defaultOutputId() when the stream was opened
  bool known_ = false;     // openedOn_ holds a value
  bool started_ = false;   // started and not stopped by us
};

}  // namespace ondrel
