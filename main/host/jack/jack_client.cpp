/*
 * Wraps one JACK client whose process callback runs up to three attached parts per cycle and then
 * silences the output ports of the empty slots. Control threads and the cycle share no lock: parts
 * are swapped through atomic pointers, and ports are published by raising portCount_. The inCycle_
 * flag lets detach() wait out a cycle that may still use the old part. Server notices take a
 * separate mutex on their way to the handler.
 */
#include "host/jack/jack_client.h"

#include <jack/midiport.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

namespace ondrel {

std::string jackClientOf(const std::string& portName) {
  const auto colon = portName.find(':');
  return colon == std::string::npos ? portName : portName.substr(0, colon);
}

void quietJack(const char*) {}

namespace {

void jackErrorLine(const char* msg) { std::fprintf(stderr, "JACK: %s\n", msg); }

}  // namespace

std::shared_ptr<JackClient> JackClient::open(const std::string& name, std::string* error) {
  jack_status_t status{};
  // libjack explains a missing server on stderr itself; callers print their own line.
  jack_set_error_function(quietJack);
  jack_set_info_function(quietJack);
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  // Only the opening is kept quiet: errors after this point are printed, while info messages stay
  // suppressed.
  jack_set_error_function(jackErrorLine);
  if (!client) {
    if (error) *error = (status & JackServerFailed) ? "no JACK server is running" : "the JACK server refused the client";
    return nullptr;
  }
  return std::shared_ptr<JackClient>(new JackClient(client));
}

// The callbacks are set here, before activate(), because JACK accepts them only on an inactive
// client. Each gets this object as a raw pointer, so the client must be closed before the object
// goes.
JackClient::JackClient(jack_client_t* client) : client_(client) {
  jack_set_process_callback(client_, &JackClient::process, this);
  jack_on_shutdown(
      client_,
      [](void* arg) {
        auto* self = static_cast<JackClient*>(arg);
        // Set before the notice, so a handler that checks serverGone() already sees true.
        self->gone_.store(true, std::memory_order_release);
        self->notice(nullptr);
      },
      this);
  jack_set_port_registration_callback(
      client_,
      [](jack_port_id_t id, int, void* arg) {
        auto* self = static_cast<JackClient*>(arg);
        self->notice(jack_port_by_id(self->client_, id));
      },
      this);
  jack_set_port_rename_callback(
      client_,
      [](jack_port_id_t id, const char*, const char*, void* arg) {
        auto* self = static_cast<JackClient*>(arg);
        self->notice(jack_port_by_id(self->client_, id));
      },
      this);
  jack_set_xrun_callback(
      client_,
      [](void* arg) {
        static_cast<JackClient*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
        return 0;
      },
      this);
}

JackClient::~JackClient() {
  std::lock_guard lock(mutex_);
  if (active_ && !serverGone()) jack_deactivate(client_);
  jack_client_close(client_);  // no callback runs after this; our ports go with it
}

jack_port_t* JackClient::port(const std::string& name, const char* type, unsigned long flags, Slot slot) {
  std::lock_guard lock(mutex_);
  const std::size_t n = portCount_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) {
    if (ownPorts_[i].name != name) continue;
    // A known name yields its port only when type, flags and slot all match; the same name asked
    // for in another slot gives nullptr, not a second port.
    return ownPorts_[i].type == type && ownPorts_[i].flags == flags && portSlots_[i] == slot ? ports_[i] : nullptr;
  }
  // Ports are never removed from the table, so after eight different names every new one is
  // refused.
  if (n == kMaxPorts || serverGone()) return nullptr;
  jack_port_t* port = jack_port_register(client_, name.c_str(), type, flags, 0);
  if (!port) return nullptr;
  ownPorts_[n] = OwnPort{name, type, flags};
  ports_[n] = port;
  portSlots_[n] = slot;
  portIsAudio_[n] = std::string_view(type) == JACK_DEFAULT_AUDIO_TYPE;
  portIsOutput_[n] = (flags & JackPortIsOutput) != 0;
  // Published after its entry is complete: the cycle reads no further.
  portCount_.store(n + 1, std::memory_order_release);
  return port;
}

std::string JackClient::name() const {
  const char* n = jack_get_client_name(client_);
  return n ? n : "";
}

void JackClient::setNoticeHandler(NoticeHandler handler) {
  std::lock_guard lock(noticeMutex_);
  onNotice_ = std::move(handler);
}

void JackClient::notice(jack_port_t* port) {
  // Holding the lock during the call makes setNoticeHandler() wait for a running handler. The
  // mutex is not recursive, so a handler must not call setNoticeHandler() itself.
  std::lock_guard lock(noticeMutex_);
  if (onNotice_) onNotice_(port);
}

bool JackClient::activate() {
  std::lock_guard lock(mutex_);
  if (active_) return true;
  // A failure leaves active_ false, so a later call tries again.
  if (serverGone() || jack_activate(client_) != 0) return false;
  active_ = true;
  return true;
}

void JackClient::attach(Slot slot, Part* part) {
  parts_[static_cast<std::size_t>(slot)].store(part, std::memory_order_seq_cst);
}

void JackClient::detach(Slot slot) {
  // Sequentially consistent like the flag's raising and the part's loading in process(): with
  // weaker ordering, this thread could miss the cycle while the cycle still read the old part.
  parts_[static_cast<std::size_t>(slot)].store(nullptr, std::memory_order_seq_cst);
  // A cycle that began before the store may still hold the part.
  while (inCycle_.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

double JackClient::sampleRate() const { return static_cast<double>(jack_get_sample_rate(client_)); }

unsigned JackClient::periodFrames() const { return jack_get_buffer_size(client_); }

void JackClient::silenceUnattached(jack_nframes_t frames, const std::array<Part*, 3>& parts) noexcept {
  const std::size_t n = portCount_.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n; ++i) {
    // An attached part fills its own ports, and input ports are not ours to write. What remains is
    // an output buffer that nobody fills this cycle.
    if (parts[static_cast<std::size_t>(portSlots_[i])] || !portIsOutput_[i]) continue;
    void* buf = jack_port_get_buffer(ports_[i], frames);
    if (portIsAudio_[i]) {
      std::memset(buf, 0, sizeof(jack_default_audio_sample_t) * frames);
    } else {
      // A MIDI buffer holds an event list, so it is emptied through JACK's call rather than zeroed
      // like samples.
      jack_midi_clear_buffer(buf);
    }
  }
}

int JackClient::process(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<JackClient*>(arg);
  // A frame time that moved on by more than the last period: the server
  // ran cycles without us (an xrun), and their input is gone.
  const jack_nframes_t start = jack_last_frame_time(self->client_);
  // With 256 frames from 1000, the next cycle should start at 1256, a difference of 256. A start
  // at 1768 differs by 768 and counts as one miss, however many cycles were skipped. Unsigned
  // subtraction stays right when the frame time wraps; a zero length marks the first cycle.
  if (self->lastCycleFrames_ != 0 && start - self->lastCycleStart_ > self->lastCycleFrames_)
    self->missedCycles_.fetch_add(1, std::memory_order_relaxed);
  self->lastCycleStart_ = start;
  self->lastCycleFrames_ = frames;
  // Raised before the parts are read: a detach either sees the cycle or is
  // seen by it.
  self->inCycle_.store(true, std::memory_order_seq_cst);
  // One snapshot serves the whole cycle, so a part attached meanwhile waits for the next cycle,
  // and the silencing below agrees with what actually ran.
  const std::array<Part*, 3> parts = {self->parts_[0].load(std::memory_order_seq_cst),
                                      self->parts_[1].load(std::memory_order_seq_cst),
                                      self->parts_[2].load(std::memory_order_seq_cst)};
  Part* midiIn = parts[static_cast<std::size_t>(Slot::midiIn)];
  Part* audio = parts[static_cast<std::size_t>(Slot::audio)];
  Part* midiOut = parts[static_cast<std::size_t>(Slot::midiOut)];
  if (midiIn) midiIn->process(frames, audio != nullptr);
  if (audio) audio->process(frames, false);
  if (midiOut) midiOut->process(frames, false);
  self->silenceUnattached(frames, parts);
  // Lowered only after the last use of the snapshot, since detach() returns once it sees false and
  // the part may then be destroyed.
  self->inCycle_.store(false, std::memory_order_release);
  return 0;
}

}  // namespace ondrel
