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
// the previous handler runs no more.

#include <jack/jack.h>

#include <array>
#include <atomic>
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

  // The server's sample rate and period (frames per cycle).
  double sampleRate() const;
  unsigned periodFrames() const;

 private:
  explicit JackClient(jack_client_t* client);
  static int process(jack_nframes_t frames, void* self);
  void notice(jack_port_t* port);

  jack_client_t* client_;
  std::array<std::atomic<Part*>, 3> parts_{};
  std::atomic<bool> inCycle_{false};
  std::atomic<bool> gone_{false};
  std::mutex mutex_;  // active_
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
