#pragma once
// The program's JACK client. The MIDI service (JackMidiSystem) and the audio
// output (JackOutput) attach their parts of the process cycle to one client,
// so that one cycle reads the MIDI that arrived, renders the audio that
// answers it and writes the output ports: no other thread and no other
// client lies between a MIDI event and its sound.
//
// Threads: the process callback runs on JACK's real-time thread and calls
// the attached parts in the order MIDI input, audio output, MIDI output.
// attach, detach, activate and the port calls run on control threads;
// detach returns only once no cycle uses the part any more. JACK's notices
// (ports coming and going, the server going away) arrive on its notification
// thread and go to the one notice handler; once setNoticeHandler returns,
// the previous handler runs no more. The xrun notice comes on that thread
// too and only counts.
//
// Ports are registered once and kept for the client's life: the audio output
// takes the same ports again at every restart, the MIDI service its two for
// as long as it lives. A port is never unregistered while the client is
// active: libjack's notification thread may still be handling it (its
// latency pass) and crashes on a port that went meanwhile. They go when the
// client closes, after it is deactivated.

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/rt/realtime.h"

namespace ondrel {

class JackClient {
 public:
  // One part of the process cycle, run on JACK's real-time thread.
  class Part {
   public:
    // `frames` frames this cycle; `audioFollows`: the audio output part runs
    // after this one in this same cycle (so input handed to the engine now
    // is rendered in it).
    virtual void process(jack_nframes_t frames, bool audioFollows) noexcept ONDREL_NONBLOCKING = 0;

   protected:
    ~Part() = default;
  };
  enum class Slot { midiIn = 0, audio = 1, midiOut = 2 };

  // A port appeared, went away or was renamed (`port`), or the server went
  // away (nullptr); on JACK's notification thread.
  using NoticeHandler = std::function<void(jack_port_t* port)>;

  // Never starts a server (JACK_DEFAULT_SERVER picks which one). Nothing,
  // with the reason in `error`, when no server answers.
  static std::shared_ptr<JackClient> open(const std::string& name, std::string* error);
  // Deactivates (unless the server is gone) and closes the client.
  ~JackClient();
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  jack_client_t* handle() const noexcept { return client_; }
  // The name the server gave the client ("Ondrel", or "Ondrel-01" beside another).
  std::string name() const;

  // Control thread; nullptr for none.
  void setNoticeHandler(NoticeHandler handler);
  // Control thread. Activates the client once; false when the server refused.
  bool activate();
  // The server went away: the client no longer runs and never will again.
  bool serverGone() const noexcept { return gone_.load(std::memory_order_acquire); }

  // Control thread. From the next cycle on, `part` runs in `slot`.
  void attach(Slot slot, Part* part);
  // Control thread. Once it returns, the part of `slot` runs no more.
  void detach(Slot slot);

  // Control thread. The port `name` of `type` and `flags`, registered on
  // first use and the same port on every later call; nullptr when the
  // server refused it (or `name` is taken by a port of another kind). The
  // part in `slot` writes it: while none is attached there, the cycle
  // silences an output port, so a port without its part sounds nothing.
  jack_port_t* port(const std::string& name, const char* type, unsigned long flags, Slot slot);

  // The server's sample rate and period (frames per cycle).
  double sampleRate() const;
  unsigned periodFrames() const;

  // Any thread. Xruns the server reported to the client since it opened.
  std::int64_t xruns() const noexcept { return xruns_.load(std::memory_order_relaxed); }
  // Any thread, the process thread included. Cycles the client was not run
  // in, seen from its frame time jumping by more than a period.
  std::int64_t missedCycles() const noexcept { return missedCycles_.load(std::memory_order_relaxed); }

 private:
  explicit JackClient(jack_client_t* client);
  static int process(jack_nframes_t frames, void* arg);
  void notice(jack_port_t* port);

  struct OwnPort {
    std::string name;
    std::string type;
    unsigned long flags = 0;
  };
  static constexpr std::size_t kMaxPorts = 8;
  void silenceUnattached(jack_nframes_t frames, const std::array<Part*, 3>& parts) noexcept ONDREL_NONBLOCKING;

  jack_client_t* client_;
  std::array<std::atomic<Part*>, 3> parts_{};
  // Registered ports: the cycle reads the first portCount_ entries of ports_;
  // ownPorts_ (under mutex_) says what each is. Only ever grows.
  std::array<OwnPort, kMaxPorts> ownPorts_{};
  std::array<jack_port_t*, kMaxPorts> ports_{};
  std::array<Slot, kMaxPorts> portSlots_{};
  std::array<bool, kMaxPorts> portIsAudio_{};
  std::array<bool, kMaxPorts> portIsOutput_{};
  std::atomic<std::size_t> portCount_{0};
  std::atomic<std::int64_t> xruns_{0};
  std::atomic<std::int64_t> missedCycles_{0};
  jack_nframes_t lastCycleStart_ = 0;  // process thread only
  jack_nframes_t lastCycleFrames_ = 0;
  std::atomic<bool> inCycle_{false};
  std::atomic<bool> gone_{false};
  std::mutex mutex_;  // active_, port registration
  bool active_ = false;
  // Held while the handler runs: never taken on the process thread.
  std::mutex noticeMutex_;
  NoticeHandler onNotice_;
};

// The client part of a full port name ("client:port"); the whole name when
// it has no colon.
std::string jackClientOf(const std::string& portName);

// For jack_set_error_function and jack_set_info_function: libjack explains a
// missing server on stderr itself, and callers print their own line.
void quietJack(const char*);

}  // namespace ondrel
