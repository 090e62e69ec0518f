/*
 * Exchanges MIDI with other JACK clients through one input and one output port on a JackClient
 * that the audio output may share. In JACK's cycle, Input::process hands events to the packet
 * handler, while Output::process empties outRing_ and counts cycles. Other threads look ports up
 * under mutex_; send fills the ring under sendMutex_ and uses the cycle count to wait when it
 * changes its peer. Graph notices poke the notifier, whose callback reconnects wanted sources and
 * then announces the change.
 */
#include "host/midi/jack_midi_system.h"

#include <jack/midiport.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace ondrel {

namespace {

// Each message takes four bytes of size plus its data. One byte of a JACK ring stays unused, so
// 4095 bytes hold 15 messages of the largest kind, 260 bytes each.
constexpr std::size_t kOutRingBytes = 1 << 12;
constexpr std::uint32_t kMaxEventBytes = 256;  // the receive path reads no more of a packet

std::vector<std::string> portNames(jack_client_t* client, unsigned long flags) {
  std::vector<std::string> out;
  // JACK returns null when no port matches. The names are copied because the array is released
  // with jack_free.
  if (const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
    for (const char** n = names; *n; ++n) out.emplace_back(*n);
    jack_free(names);
  }
  return out;
}

}  // namespace

std::shared_ptr<JackMidiSystem> JackMidiSystem::open(const std::string& clientName, std::string* error) {
  auto client = JackClient::open(clientName, error);
  if (!client) return nullptr;
  return std::shared_ptr<JackMidiSystem>(new JackMidiSystem(std::move(client)));
}

JackMidiSystem::JackMidiSystem(std::shared_ptr<JackClient> client)
    : client_(std::move(client)), jack_(client_->handle()) {
  outRing_ = jack_ringbuffer_create(kOutRingBytes);
  // Made before the notice handler is set, because onNotice pokes it and a notice may come at
  // once.
  notifier_ = std::make_unique<SetupNotifier>([this] { onSetupSettled(); });
  client_->setNoticeHandler([this](jack_port_t* port) { onNotice(port); });
}

JackMidiSystem::~JackMidiSystem() {
  // Set first, so that a notice or a settled callback arriving from now on returns early.
  closing_.store(true);
  // The client may live on (the audio output shares it): nothing of ours
  // may run after this.
  client_->setNoticeHandler(nullptr);
  client_->detach(JackClient::Slot::midiIn);
  client_->detach(JackClient::Slot::midiOut);
  // The ports stay with the client (never unregistered while it runs); with
  // nothing attached, the cycle keeps "out" empty.
  notifier_.reset();
  // The ring goes only after the output part is detached, since Output::process reads it.
  jack_ringbuffer_free(outRing_);
}

void JackMidiSystem::onNotice(jack_port_t* port) {
  if (closing_.load()) return;
  // A notice without a port counts as a change.
  if (port && jack_port_is_mine(jack_, port)) return;  // our own ports are no set-up change
  notifier_->poke();
}

bool JackMidiSystem::createClient(const std::string&, SetupHandler onSetupChanged) {
  {
    std::lock_guard lock(mutex_);
    // Stored before the client is activated, so a change noticed right after activation finds its
    // handler.
    onSetup_ = std::move(onSetupChanged);
  }
  return client_->activate();
}

bool JackMidiSystem::createInputPort(const std::string& name, PacketHandler onPackets) {
  std::lock_guard lock(mutex_);
  if (inPort_.load() || gone()) return false;
  onPackets_ = std::move(onPackets);
  jack_port_t* port = client_->port(name, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, JackClient::Slot::midiIn);
  if (!port) return false;
  // The release pairs with the acquire in Input::process: a cycle that sees the port also sees
  // onPackets_, which was set before it.
  inPort_.store(port, std::memory_order_release);
  client_->attach(JackClient::Slot::midiIn, &input_);
  return true;
}

// The port stays registered and wanted_ is kept; only the processing of its events stops.
void JackMidiSystem::closeInput() { client_->detach(JackClient::Slot::midiIn); }

bool JackMidiSystem::createOutputPort(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (outPort_.load() || gone()) return false;
  jack_port_t* port = client_->port(name, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, JackClient::Slot::midiOut);
  outPort_.store(port, std::memory_order_release);
  // Without a port nothing is attached and outPort_ stays null, so a later call may try again.
  if (port) client_->attach(JackClient::Slot::midiOut, &output_);
  return port != nullptr;
}

// The caller holds mutex_, because listing outputs also writes sourceClients_. The direction is
// JACK's: another client's output is a source for us.
std::vector<JackMidiSystem::PortName> JackMidiSystem::listPorts(bool outputs) {
  std::vector<PortName> out;
  if (gone()) return out;
  for (auto& full : portNames(jack_, outputs ? JackPortIsOutput : JackPortIsInput)) {
    jack_port_t* port = jack_port_by_name(jack_, full.c_str());
    // A port can go away between the listing and this lookup, which then gives null.
    if (!port || jack_port_is_mine(jack_, port)) continue;
    PortName p;
    p.full = std::move(full);
    p.id = midiUniqueId(p.full);
    p.physical = (jack_port_flags(port) & JackPortIsPhysical) != 0;
    // Entries outlive their port, so entityDestinations can still name the client of a source that
    // has gone.
    if (outputs) sourceClients_[p.id] = jackClientOf(p.full);
    if (p.physical) {
      // JACK keeps up to two aliases per port and expects each buffer to hold a full port name.
      std::vector<char> a0(static_cast<std::size_t>(jack_port_name_size()));
      std::vector<char> a1(a0.size());
      char* aliases[2] = {a0.data(), a1.data()};
      const int n = jack_port_get_aliases(port, aliases);
      for (int i = 0; i < n; ++i) p.aliases += std::string(i ? " " : "") + aliases[i];
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Points into the caller's list, which must be kept as long as the result is used.
const JackMidiSystem::PortName* JackMidiSystem::find(const std::vector<PortName>& ports, MidiEndpoint endpoint) const {
  for (const auto& p : ports)
    if (static_cast<MidiEndpoint>(p.id) == endpoint) return &p;
  return nullptr;
}

std::vector<MidiSourceDesc> JackMidiSystem::sources() {
  std::lock_guard lock(mutex_);
  std::vector<MidiSourceDesc> out;
  for (const auto& p : listPorts(true)) {
    MidiSourceDesc d;
    d.endpoint = static_cast<MidiEndpoint>(p.id);
    d.uniqueId = p.id;
    d.displayName = p.full;
    d.offline = false;
    // Every port belongs to a client, whose input ports are its destinations;
    // only hardware ports have a driver to tell the transport.
    d.hasEntity = true;
    if (p.physical) d.driverOwner = p.aliases.empty() ? p.full : p.aliases;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<MidiEndpoint> JackMidiSystem::entityDestinations(MidiEndpoint source) {
  std::lock_guard lock(mutex_);
  // Called for its side effect: it brings sourceClients_ up to date before the lookup.
  listPorts(true);
  const auto known = sourceClients_.find(static_cast<std::int32_t>(source));
  if (known == sourceClients_.end()) return {};
  const std::string client = known->second;
  std::vector<MidiEndpoint> out;
  for (const auto& p : listPorts(false))
    if (jackClientOf(p.full) == client) out.push_back(static_cast<MidiEndpoint>(p.id));
  return out;
}

bool JackMidiSystem::connectSource(MidiEndpoint source) {
  std::lock_guard lock(mutex_);
  jack_port_t* in = inPort_.load();
  if (!in || gone()) return false;
  // Kept even if the port is absent and the call fails; onSetupSettled connects it when it turns
  // up.
  wanted_.insert(static_cast<std::int32_t>(source));
  const auto outputs = listPorts(true);
  const PortName* p = find(outputs, source);
  if (!p) return false;
  const int rc = jack_connect(jack_, p->full.c_str(), jack_port_name(in));
  // EEXIST means the connection was already there, which is as good as a new one.
  return rc == 0 || rc == EEXIST;
}

bool JackMidiSystem::disconnectSource(MidiEndpoint source) {
  std::lock_guard lock(mutex_);
  jack_port_t* in = inPort_.load();
  if (!in || gone()) return false;
  // Forgotten before the lookup, or onSetupSettled would connect the source again on its return.
  wanted_.erase(static_cast<std::int32_t>(source));
  const auto outputs = listPorts(true);
  const PortName* p = find(outputs, source);
  return p && jack_disconnect(jack_, p->full.c_str(), jack_port_name(in)) == 0;
}

// Messages already queued for the old peer must leave before "out" moves on:
// the ring empties in a cycle, and the peer reads them in that same cycle.
bool JackMidiSystem::waitOutputDrained() {
  using namespace std::chrono;
  // The time limit keeps the caller from hanging when JACK has stopped running cycles.
  const auto deadline = steady_clock::now() + seconds(1);
  while (jack_ringbuffer_read_space(outRing_) > 0) {
    if (steady_clock::now() > deadline || gone()) return false;
    std::this_thread::sleep_for(microseconds(500));
  }
  // The first count may belong to a cycle already under way when the ring was seen empty; the
  // second shows that a further one has run.
  return waitCycles(2);
}

bool JackMidiSystem::waitCycles(int n) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(1);
  // With 40 cycles seen and n = 2, the wait ends when the count reaches 42. The count moves in
  // Output::process, so that part must be attached.
  const auto seen = cycles_.load(std::memory_order_acquire);
  while (cycles_.load(std::memory_order_acquire) < seen + static_cast<std::uint64_t>(n)) {
    if (steady_clock::now() > deadline || gone()) return false;
    std::this_thread::sleep_for(microseconds(500));
  }
  return true;
}

bool JackMidiSystem::send(MidiEndpoint destination, std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxEventBytes) return false;
  // The ring allows one writer at a time, and sendMutex_ makes concurrent senders take turns. It
  // is held through a change of peer, so no other message slips in between.
  std::lock_guard sendLock(sendMutex_);
  jack_port_t* out = outPort_.load();
  if (!out || gone()) return false;
  std::string peer;
  {
    std::lock_guard lock(mutex_);
    const auto inputs = listPorts(false);
    const PortName* p = find(inputs, destination);
    if (!p) return false;
    peer = p->full;
  }
  // The name alone is not enough: a peer that left and came back under the same name has lost its
  // connection.
  if (peer != outPeer_ || !jack_port_connected_to(out, peer.c_str())) {
    waitOutputDrained();
    std::lock_guard lock(mutex_);
    // Clears every connection of "out", so that only the new peer receives what follows.
    jack_port_disconnect(jack_, out);
    const int rc = jack_connect(jack_, jack_port_name(out), peer.c_str());
    if (rc != 0 && rc != EEXIST) return false;
    outPeer_ = peer;
    // Until the graph has settled the peer may run before us and read our
    // previous cycle's buffer a second time.
    waitCycles(2);
  }
  const auto size = static_cast<std::uint32_t>(bytes.size());
  // Space is checked for size and data together, so a full ring refuses the whole message and
  // never holds half of one.
  if (jack_ringbuffer_write_space(outRing_) < sizeof size + size) return false;
  jack_ringbuffer_write(outRing_, reinterpret_cast<const char*>(&size), sizeof size);
  jack_ringbuffer_write(outRing_, reinterpret_cast<const char*>(bytes.data()), size);
  return true;
}

void JackMidiSystem::onSetupSettled() {
  // The handler is copied under the lock and called outside it, so it may call back into methods
  // that take mutex_.
  SetupHandler announce;
  {
    std::lock_guard lock(mutex_);
    if (closing_.load()) return;
    // A port that went away and came back has lost its connection.
    jack_port_t* in = inPort_.load();
    if (in && !gone()) {
      for (const auto& p : listPorts(true))
        if (wanted_.count(p.id) && !jack_port_connected_to(in, p.full.c_str()))
          jack_connect(jack_, p.full.c_str(), jack_port_name(in));
    }
    announce = onSetup_;
  }
  if (announce) announce();
}

void JackMidiSystem::Input::noteGaps() noexcept {
  const std::int64_t missed = sys_.client_->missedCycles();
  const std::int64_t xruns = sys_.client_->xruns();
  // Counts cycles with a gap, not the gaps themselves: if missed cycles go from 3 to 5 and xruns
  // from 1 to 2 between two calls, one is added.
  if (missed != missedSeen_ || xruns != xrunsSeen_) sys_.inputGaps_.fetch_add(1, std::memory_order_relaxed);
  missedSeen_ = missed;
  xrunsSeen_ = xruns;
}

bool JackMidiSystem::Input::repeated(void* buf, std::uint32_t count) noexcept {
  echo_.begin();
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, buf, i) == 0) echo_.add(ev.time, {ev.buffer, ev.size});
  }
  return echo_.end();
}

void JackMidiSystem::Input::process(jack_nframes_t frames, bool audioFollows) noexcept {
  jack_port_t* in = sys_.inPort_.load(std::memory_order_acquire);
  if (!in) return;
  // Comes before the early returns, so a gap is noted in the cycle where it shows even when no
  // events arrived.
  noteGaps();
  void* buf = jack_port_get_buffer(in, frames);
  const std::uint32_t count = jack_midi_get_event_count(buf);
  // Runs for empty cycles too, because they must be remembered: the same events with an empty
  // cycle between them are not a repeat.
  if (repeated(buf, count)) {
    sys_.repeatsDropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (count == 0) return;
  // JACK's clock and ours may differ: map event frames through it.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const MidiTimeStamp mono = static_cast<MidiTimeStamp>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  // JACK's time is in microseconds, hence the 1000. If our clock reads 9'000'500'000 ns and JACK's
  // 4'000'000 us, the offset is 5'000'500'000 ns.
  const MidiTimeStamp offset = mono - static_cast<MidiTimeStamp>(jack_get_time()) * 1000;
  const jack_nframes_t cycleStart = jack_last_frame_time(sys_.jack_);
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, buf, i) != 0 || ev.size == 0) continue;
    MidiPacket& p = packets_[n++];
    p.timeStamp = static_cast<MidiTimeStamp>(jack_frames_to_time(sys_.jack_, cycleStart + ev.time)) * 1000 + offset;
    // Points into JACK's port buffer, valid only during this cycle, so the handler must not keep
    // the pointer.
    p.data = ev.buffer;
    p.size = std::min<std::size_t>(ev.size, kMaxEventBytes);
    // Handed to the engine now only when this cycle's audio follows.
    p.cycleFrame = audioFollows ? static_cast<int>(ev.time) : -1;
    // A full array is handed over and filled again from the start, so a busy cycle needs no
    // allocation and keeps its order.
    if (n == packets_.size()) {
      sys_.onPackets_(MidiPacketList(packets_.data(), n));
      n = 0;
    }
  }
  if (n > 0) sys_.onPackets_(MidiPacketList(packets_.data(), n));
}

void JackMidiSystem::Output::process(jack_nframes_t frames, bool) noexcept {
  jack_ringbuffer_t* ring = sys_.outRing_;
  if (jack_port_t* out = sys_.outPort_.load(std::memory_order_acquire)) {
    void* buf = jack_port_get_buffer(out, frames);
    // JACK does not empty an output buffer by itself; without this, the last cycle's events could
    // go out again.
    jack_midi_clear_buffer(buf);
    std::uint8_t bytes[kMaxEventBytes];
    std::uint32_t size = 0;
    while (jack_ringbuffer_read_space(ring) >= sizeof size) {
      jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&size), sizeof size);
      // send writes size and data separately, so the size may be here before its data. It was only
      // peeked at, so the message stays whole for the next cycle.
      if (size > kMaxEventBytes || jack_ringbuffer_read_space(ring) < sizeof size + size) break;
      jack_ringbuffer_read_advance(ring, sizeof size);
      jack_ringbuffer_read(ring, reinterpret_cast<char*>(bytes), size);
      // All messages go to frame 0, where they keep the order in which they were queued.
      if (jack_midi_event_write(buf, 0, bytes, size) != 0) break;  // port buffer full: dropped
    }
  }
  // Counted after the ring was read, and also without a port. The release pairs with the acquire
  // in waitCycles.
  sys_.cycles_.fetch_add(1, std::memory_order_release);
}

}  // namespace ondrel
