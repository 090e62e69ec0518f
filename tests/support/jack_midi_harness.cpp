/*
 * Exchanges MIDI with a JACK server through three ring buffers, so that the process callback never
 * waits for a lock. Senders queue records in toSend_, which the callback writes to the output
 * port, noting in sentAt_ when each one left. Arriving events go into got_. The getters drain got_
 * and sentAt_ into vectors under mutex_, which keeps them to one reader at a time. Sending takes
 * no lock, so calls that send must not overlap. The output port is an atomic pointer, and the
 * cycle counter tells removeOutPort when the callback has let go of it.
 */
#include "support/jack_midi_harness.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ondrel::testing {

namespace {
// Also the size of the callback's stack buffer, so sendInOneCycle has to refuse longer messages
// before they are queued.
constexpr std::uint32_t kMaxMessage = 256;
// Marks a message without a frame of its own; the callback then picks the next one in the cycle.
constexpr std::uint32_t kNextFrame = UINT32_MAX;

// Where a message left: the server's time and frame time.
struct SentAt {
  std::uint64_t usec;
  jack_nframes_t frame;
};

void waitCycles(const std::atomic<std::uint64_t>& cycles, int n) {
  const auto start = cycles.load();
  // The limit keeps a server that has stopped running cycles from blocking the caller for good.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (cycles.load() < start + static_cast<std::uint64_t>(n) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}  // namespace

JackMidiHarness::JackMidiHarness(const std::string& serverName, const std::string& clientName) {
  jack_status_t status{};
  client_ = jack_client_open(clientName.c_str(),
                             static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName),
                             &status, serverName.c_str());
  if (!client_) throw std::runtime_error("harness client " + clientName + " did not open");
  // The ring buffers must exist before jack_activate, as the callback may run from then on.
  toSend_ = jack_ringbuffer_create(1 << 14);
  got_ = jack_ringbuffer_create(1 << 16);
  sentAt_ = jack_ringbuffer_create(1 << 14);
  jack_set_process_callback(client_, &JackMidiHarness::process, this);
  in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  out_.store(jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
  if (!in_ || !out_.load() || jack_activate(client_) != 0) throw std::runtime_error("harness ports failed");
}

JackMidiHarness::~JackMidiHarness() {
  // Stops the callback first, since it uses the ring buffers freed below.
  jack_deactivate(client_);
  jack_client_close(client_);
  jack_ringbuffer_free(toSend_);
  jack_ringbuffer_free(got_);
  jack_ringbuffer_free(sentAt_);
}

std::string JackMidiHarness::clientName() const { return jack_get_client_name(client_); }
std::string JackMidiHarness::outPortName() const { return clientName() + ":out"; }
std::string JackMidiHarness::inPortName() const { return clientName() + ":in"; }

// The caller holds mutex_. Both vectors grow together, so the same index in sentTimes() and
// sentFrames() means the same message.
void JackMidiHarness::drainSentLocked() {
  SentAt at{};
  while (jack_ringbuffer_read_space(sentAt_) >= sizeof at) {
    jack_ringbuffer_read(sentAt_, reinterpret_cast<char*>(&at), sizeof at);
    sent_.push_back(at.usec);
    sentFrames_.push_back(at.frame);
  }
}

std::vector<std::uint64_t> JackMidiHarness::sentTimes() {
  std::lock_guard<std::mutex> lock(mutex_);
  drainSentLocked();
  return sent_;
}

std::vector<jack_nframes_t> JackMidiHarness::sentFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  drainSentLocked();
  return sentFrames_;
}

void JackMidiHarness::send(const Message& message) { send(message, kNextFrame); }

void JackMidiHarness::send(const Message& message, std::uint32_t frame) { sendInOneCycle({{message, frame}}); }

void JackMidiHarness::sendInOneCycle(const std::vector<AtFrame>& messages) {
  std::vector<char> records;
  for (const AtFrame& m : messages) {
    const auto size = static_cast<std::uint32_t>(m.message.size());
    // One empty or oversized message drops the whole batch, since nothing has been queued yet.
    if (size == 0 || size > kMaxMessage) return;
    const std::size_t at = records.size();
    // A record is size, frame, then the bytes: a 3-byte message takes 4 + 4 + 3 = 11 bytes. The
    // callback reads the fields in this order.
    records.resize(at + sizeof size + sizeof m.frame + size);
    std::memcpy(records.data() + at, &size, sizeof size);
    std::memcpy(records.data() + at + sizeof size, &m.frame, sizeof m.frame);
    std::memcpy(records.data() + at + sizeof size + sizeof m.frame, m.message.data(), size);
  }
  // One write: the process callback sees all of them or none.
  if (records.empty() || jack_ringbuffer_write_space(toSend_) < records.size()) return;
  jack_ringbuffer_write(toSend_, records.data(), records.size());
}

bool JackMidiHarness::sendUntilArrived(const std::vector<AtFrame>& messages, const std::function<bool()>& arrived,
                                       const std::function<std::int64_t()>& gaps,
                                       const std::function<bool(const std::function<bool()>&)>& wait) {
  for (int press = 0; press < 5; ++press) {
    // Read before sending, so that a gap at any point up to the end of the wait counts. If the
    // count goes from 3 to 4 the messages are sent again; if it stays at 3 the loss has another
    // cause and the loop gives up.
    const std::int64_t gapsBefore = gaps();
    sendInOneCycle(messages);
    if (wait(arrived)) return true;
    if (gaps() == gapsBefore) return false;
  }
  return false;
}

void JackMidiHarness::drainLocked() {
  std::uint32_t size = 0;
  while (jack_ringbuffer_read_space(got_) >= sizeof size) {
    // The callback writes the size and the bytes separately, so the size may be visible alone.
    // Peeking leaves it in place for the next drain until the whole message is there.
    jack_ringbuffer_peek(got_, reinterpret_cast<char*>(&size), sizeof size);
    if (jack_ringbuffer_read_space(got_) < sizeof size + size) break;
    jack_ringbuffer_read_advance(got_, sizeof size);
    Message m(size);
    jack_ringbuffer_read(got_, reinterpret_cast<char*>(m.data()), size);
    received_.push_back(std::move(m));
  }
}

std::vector<JackMidiHarness::Message> JackMidiHarness::received() {
  std::lock_guard lock(mutex_);
  drainLocked();
  return received_;
}

void JackMidiHarness::clearReceived() {
  std::lock_guard lock(mutex_);
  // Drains first, so that messages still in the ring buffer are discarded too and do not turn up
  // in the next received().
  drainLocked();
  received_.clear();
}

bool JackMidiHarness::waitReceived(std::size_t count, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (received().size() >= count) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void JackMidiHarness::removeOutPort() {
  // Cleared before the port is unregistered: later cycles load null, and a cycle already under way
  // finishes with the old pointer before it raises cycles_.
  jack_port_t* port = out_.exchange(nullptr);
  if (!port) return;
  waitCycles(cycles_, 2);  // the process callback no longer holds it
  jack_port_unregister(client_, port);
}

void JackMidiHarness::addOutPort() {
  if (out_.load()) return;
  out_.store(jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
}

int JackMidiHarness::process(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<JackMidiHarness*>(arg);
  void* inBuf = jack_port_get_buffer(self->in_, frames);
  const std::uint32_t n = jack_midi_get_event_count(inBuf);
  for (std::uint32_t i = 0; i < n; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, inBuf, i) != 0) continue;
    const auto size = static_cast<std::uint32_t>(ev.size);
    // Checks for size and bytes together, so a size is never queued without its message. When
    // there is no room, the rest of this cycle's events are dropped.
    if (jack_ringbuffer_write_space(self->got_) < sizeof size + size) break;
    jack_ringbuffer_write(self->got_, reinterpret_cast<const char*>(&size), sizeof size);
    jack_ringbuffer_write(self->got_, reinterpret_cast<const char*>(ev.buffer), size);
  }
  jack_port_t* out = self->out_.load();
  if (out && self->holding_ > 0) {
    --self->holding_;
    out = nullptr;  // its buffer stays as the last cycle left it
  }
  if (out) {
    void* outBuf = jack_port_get_buffer(out, frames);
    bool sentAny = false;
    // The buffer keeps its events from cycle to cycle unless cleared, which is what the hold above
    // relies on.
    jack_midi_clear_buffer(outBuf);
    std::uint32_t size = 0;
    std::uint32_t frame = 0;
    std::uint8_t bytes[kMaxMessage];
    jack_nframes_t at = 0;
    while (jack_ringbuffer_read_space(self->toSend_) >= sizeof size + sizeof frame) {
      jack_ringbuffer_peek(self->toSend_, reinterpret_cast<char*>(&size), sizeof size);
      if (jack_ringbuffer_read_space(self->toSend_) < sizeof size + sizeof frame + size) break;
      jack_ringbuffer_read_advance(self->toSend_, sizeof size);
      jack_ringbuffer_read(self->toSend_, reinterpret_cast<char*>(&frame), sizeof frame);
      jack_ringbuffer_read(self->toSend_, reinterpret_cast<char*>(bytes), size);
      // In a 256-frame cycle, two unplaced messages, one at frame 10 and two more unplaced go out
      // at 0, 1, 10, 10 and 11. A later message for frame 5 would move up to the current position,
      // and one for frame 300 goes to 255, the last frame.
      if (frame != kNextFrame) at = std::max(at, frame);  // JACK wants the frames in order
      const jack_nframes_t offset = at < frames ? at : frames - 1;
      if (jack_midi_event_write(outBuf, offset, bytes, size) != 0) break;
      sentAny = true;
      const jack_nframes_t cycle = jack_last_frame_time(self->client_);
      const SentAt sentAt{jack_frames_to_time(self->client_, cycle + offset), cycle + offset};
      if (jack_ringbuffer_write_space(self->sentAt_) >= sizeof sentAt)
        jack_ringbuffer_write(self->sentAt_, reinterpret_cast<const char*>(&sentAt), sizeof sentAt);
      if (frame == kNextFrame && at + 1 < frames) ++at;
    }
    // Taking the request resets it, so it works once, and cycles that send nothing leave it
    // pending. With a hold of 2, the next two cycles skip the port and the third clears it.
    if (sentAny) self->holding_ = self->holdAfterSend_.exchange(0);
  }
  // Raised last, so a higher count means that cycle is done with the port pointer it loaded.
  self->cycles_.fetch_add(1);
  return 0;
}

}  // namespace ondrel::testing
