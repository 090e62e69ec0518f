#pragma once
// A JACK client that records what another client plays, for end-to-end tests
// and measurements: input ports "in_1", "in_2" … fed into one long buffer,
// with the JACK frame time of its first recorded frame so that a recorded
// sample can be placed on the server's clock.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ondrel::testing {

class JackAudioRecorder {
 public:
  // A client `clientName` on the default server (JACK_DEFAULT_SERVER) with
  // `channels` input ports, room for `seconds` of audio, activated. Throws
  // std::runtime_error.
  explicit JackAudioRecorder(const std::string& clientName = "recorder", int channels = 2, double seconds = 30);
  ~JackAudioRecorder();
  JackAudioRecorder(const JackAudioRecorder&) = delete;
  JackAudioRecorder& operator=(const JackAudioRecorder&) = delete;

  // Connects the output ports of `source` (a client name), in their order,
  // to our inputs; false when it has none (yet).
  bool connectFrom(const std::string& source);
  // Waits (real time) until `source` has output ports and connects them.
  bool waitAndConnect(const std::string& source, std::chrono::milliseconds timeout);

  // Frames recorded so far (any thread).
  std::int64_t frames() const { return written_.load(std::memory_order_acquire); }
  // Waits until `count` more frames than now have been recorded.
  bool waitFrames(std::int64_t count, std::chrono::milliseconds timeout) const;
  // Recorded samples [from, to) of channel c.
  std::vector<float> channel(int c, std::int64_t from, std::int64_t to) const;
  // The server's frame time of recorded frame 0; the current frame time.
  jack_nframes_t firstFrameTime() const { return firstFrame_.load(std::memory_order_acquire); }
  jack_nframes_t now() const;
  // The recorded frame that the server played at frame time `t` (the first
  // frame after it when the server skipped cycles); -1 when not recorded yet.
  std::int64_t frameAt(jack_nframes_t t) const;
  // Where the cycle that recorded frame `index` starts in the recording.
  std::int64_t cycleStartOf(std::int64_t index) const;
  double sampleRate() const;
  bool serverGone() const { return gone_.load(); }
  // Cycles the server reported as missed (by any client) since we opened:
  // a step recorded across one is the machine's, not the program's.
  int xruns() const { return xruns_.load(); }
  // Cycles within [from, to) whose channels `a` and `b` differ. A cycle the
  // program finished late may be read while it writes, one port already new
  // and the other not yet: such a cycle differs, but only around an xrun.
  int cyclesWhereChannelsDiffer(std::int64_t from, std::int64_t to, int a = 0, int b = 1) const;

 private:
  static int process(jack_nframes_t frames, void* self);
  static void shutdown(void* self);
  static int xrun(void* self);
  std::atomic<int> xruns_{0};

  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> ports_;
  std::vector<std::vector<float>> data_;
  std::size_t capacity_ = 0;
  std::atomic<std::int64_t> written_{0};
  std::atomic<jack_nframes_t> firstFrame_{0};
  struct Cycle {
    jack_nframes_t time;   // the server's frame time of the cycle's first frame
    std::int64_t at;       // where the cycle's frames start in the recording
  };
  std::vector<Cycle> cycles_;
  std::atomic<std::size_t> cycleCount_{0};
  std::atomic<bool> gone_{false};
};

}  // namespace ondrel::testing
