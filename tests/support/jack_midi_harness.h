#pragma once
// A JACK client that plays the wind controller in end-to-end tests: it sends
// MIDI from its "out" port and records what arrives at its "in" port. Its
// "out" port can be removed and added again to change the set-up.

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ondrel::testing {

class JackMidiHarness {
 public:
  using Message = std::vector<std::uint8_t>;

  // Opens the client `clientName` on the server `serverName`, with the
  // ports "out" and "in", and activates it. Throws std::runtime_error.
  JackMidiHarness(const std::string& serverName, const std::string& clientName);
  ~JackMidiHarness();
  JackMidiHarness(const JackMidiHarness&) = delete;
  JackMidiHarness& operator=(const JackMidiHarness&) = delete;

  std::string clientName() const;
  std::string outPortName() const;  // "<client>:out"
  std::string inPortName() const;   // "<client>:in"

  // Sent from "out" at the next cycle (held back while the port is removed),
  // each message a frame after the last of that cycle, or at `frame` of the
  // cycle.
  void send(const Message& message);
  void send(const Message& message, std::uint32_t frame);
  // Sent together in one cycle, each at its frame of it: separate sends may
  // fall into two cycles when the process callback runs between them.
  struct AtFrame {
    Message message;
    std::uint32_t frame;
  };
  void sendInOneCycle(const std::vector<AtFrame>& messages);
  // JACK loses the MIDI of a cycle the program's client missed, and the
  // program knows of each such gap; a player plays the note again. Sends
  // `messages` in one cycle until `wait(arrived)` holds: again while `gaps()`
  // (the program's count of missed cycles) grew meanwhile, up to five times.
  // False when they were lost without a gap, or five times.
  bool sendUntilArrived(const std::vector<AtFrame>& messages, const std::function<bool()>& arrived,
                        const std::function<std::int64_t()>& gaps,
                        const std::function<bool(const std::function<bool()>&)>& wait);
  // When each message sent so far left "out", in the order sent: the
  // server's time of its frame in microseconds (jack_frames_to_time, the
  // clock JACK MIDI input is stamped by).
  std::vector<std::uint64_t> sentTimes();
  // The same as the server's frame time of the frame it was written at.
  std::vector<jack_nframes_t> sentFrames();
  // Everything received at "in" so far, in order.
  std::vector<Message> received();
  void clearReceived();
  // Waits until at least `count` messages have arrived; false on timeout.
  bool waitReceived(std::size_t count, std::chrono::milliseconds timeout);

  // After the next cycle that sends something, "out" is left untouched for
  // `cycles` cycles, as by a client the server did not run in them: its
  // buffer still holds that cycle's messages.
  void holdAfterNextSend(int cycles) { holdAfterSend_.store(cycles); }
  // Cycles the harness has run.
  std::uint64_t cycles() const { return cycles_.load(); }

  void removeOutPort();
  void addOutPort();

 private:
  static int process(jack_nframes_t frames, void* self);
  void drainLocked();

  jack_client_t* client_ = nullptr;
  std::atomic<jack_port_t*> out_{nullptr};
  jack_port_t* in_ = nullptr;
  jack_ringbuffer_t* toSend_ = nullptr;
  jack_ringbuffer_t* got_ = nullptr;
  jack_ringbuffer_t* sentAt_ = nullptr;  // times of sent messages
  std::vector<std::uint64_t> sent_;      // drained from sentAt_ under mutex_
  std::vector<jack_nframes_t> sentFrames_;
  void drainSentLocked();
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<int> holdAfterSend_{0};
  int holding_ = 0;  // process thread only
  std::mutex mutex_;
  std::vector<Message> received_;
};

}  // namespace ondrel::testing
