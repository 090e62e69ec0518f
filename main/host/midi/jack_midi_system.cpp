#include "host/midi/jack_midi_system.h"

#include <jack/midiport.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace ondrel {

namespace {

constexpr std::size_t kInRingBytes = 1 << 16;
constexpr std::size_t kOutRingBytes = 1 << 12;
constexpr std::uint32_t kMaxEventBytes = 256;  // the receive path reads no more of a packet

// One received event in the input ring, followed by its bytes.
struct InRecord {
  std::uint64_t cycle;
  MidiTimeStamp stamp;
  std::uint32_t size;
};

void quietJack(const char*) {}
void jackErrorLine(const char* msg) { std::fprintf(stderr, "JACK: %s\n", msg); }

std::vector<std::string> portNames(jack_client_t* client, unsigned long flags) {
  std::vector<std::string> out;
  if (const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
    for (const char** n = names; *n; ++n) out.emplace_back(*n);
    jack_free(names);
  }
  return out;
}

std::string clientOf(const std::string& fullName) {
  const auto colon = fullName.find(':');
  return colon == std::string::npos ? fullName : fullName.substr(0, colon);
}

}  // namespace

std::shared_ptr<JackMidiSystem> JackMidiSystem::open(const std::string& clientName, std::string* error) {
  jack_status_t status{};
  // libjack explains a missing server on stderr itself; we print our own line.
  jack_set_error_function(quietJack);
  jack_set_info_function(quietJack);
  jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  jack_set_error_function(jackErrorLine);
  if (!client) {
    if (error) *error = (status & JackServerFailed) ? "no JACK server is running" : "the JACK server refused the client";
    return nullptr;
  }
  return std::shared_ptr<JackMidiSystem>(new JackMidiSystem(client));
}

JackMidiSystem::JackMidiSystem(jack_client_t* client) : client_(client) {
  inRing_ = jack_ringbuffer_create(kInRingBytes);
  outRing_ = jack_ringbuffer_create(kOutRingBytes);
  sem_init(&inputReady_, 0, 0);
  jack_set_process_callback(client_, &JackMidiSystem::process, this);
  jack_on_shutdown(
      client_,
      [](void* arg) {
        auto* self = static_cast<JackMidiSystem*>(arg);
        self->serverGone_.store(true);
        self->onNotice(nullptr);
      },
      this);
  jack_set_port_registration_callback(
      client_, [](jack_port_id_t id, int, void* arg) {
        auto* self = static_cast<JackMidiSystem*>(arg);
        self->onNotice(jack_port_by_id(self->client_, id));
      },
      this);
  jack_set_port_rename_callback(
      client_, [](jack_port_id_t id, const char*, const char*, void* arg) {
        auto* self = static_cast<JackMidiSystem*>(arg);
        self->onNotice(jack_port_by_id(self->client_, id));
      },
      this);
}

JackMidiSystem::~JackMidiSystem() {
  closing_.store(true);
  {
    std::lock_guard lock(mutex_);
    if (!serverGone_.load()) jack_deactivate(client_);
    jack_client_close(client_);  // no callback runs after this
  }
  notifier_.reset();
  if (reader_.joinable()) {
    readerStop_.store(true);
    sem_post(&inputReady_);
    reader_.join();
  }
  sem_destroy(&inputReady_);
  jack_ringbuffer_free(inRing_);
  jack_ringbuffer_free(outRing_);
}

void JackMidiSystem::onNotice(jack_port_t* port) {
  if (closing_.load()) return;
  if (port && jack_port_is_mine(client_, port)) return;  // our own ports are no set-up change
  if (notifier_) notifier_->poke();
}

bool JackMidiSystem::createClient(const std::string&, SetupHandler onSetupChanged) {
  std::lock_guard lock(mutex_);
  onSetup_ = std::move(onSetupChanged);
  notifier_ = std::make_unique<SetupNotifier>([this] { onSetupSettled(); });
  return jack_activate(client_) == 0;
}

bool JackMidiSystem::createInputPort(const std::string& name, PacketHandler onPackets) {
  std::lock_guard lock(mutex_);
  if (inPort_.load() || serverGone_.load()) return false;
  onPackets_ = std::move(onPackets);
  jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!port) return false;
  inPort_.store(port, std::memory_order_release);
  reader_ = std::thread([this] { readLoop(); });
  return true;
}

bool JackMidiSystem::createOutputPort(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (outPort_.load() || serverGone_.load()) return false;
  jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  outPort_.store(port, std::memory_order_release);
  return port != nullptr;
}

std::vector<JackMidiSystem::PortName> JackMidiSystem::listPorts(bool outputs) {
  std::vector<PortName> out;
  if (serverGone_.load()) return out;
  for (auto& full : portNames(client_, outputs ? JackPortIsOutput : JackPortIsInput)) {
    jack_port_t* port = jack_port_by_name(client_, full.c_str());
    if (!port || jack_port_is_mine(client_, port)) continue;
    PortName p;
    p.full = std::move(full);
    p.id = midiUniqueId(p.full);
    p.physical = (jack_port_flags(port) & JackPortIsPhysical) != 0;
    if (outputs) sourceClients_[p.id] = clientOf(p.full);
    if (p.physical) {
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
  listPorts(true);
  const auto known = sourceClients_.find(static_cast<std::int32_t>(source));
  if (known == sourceClients_.end()) return {};
  const std::string client = known->second;
  std::vector<MidiEndpoint> out;
  for (const auto& p : listPorts(false))
    if (clientOf(p.full) == client) out.push_back(static_cast<MidiEndpoint>(p.id));
  return out;
}

bool JackMidiSystem::connectSource(MidiEndpoint source) {
  std::lock_guard lock(mutex_);
  jack_port_t* in = inPort_.load();
  if (!in || serverGone_.load()) return false;
  wanted_.insert(static_cast<std::int32_t>(source));
  const auto outputs = listPorts(true);
  const PortName* p = find(outputs, source);
  if (!p) return false;
  const int rc = jack_connect(client_, p->full.c_str(), jack_port_name(in));
  return rc == 0 || rc == EEXIST;
}

bool JackMidiSystem::disconnectSource(MidiEndpoint source) {
  std::lock_guard lock(mutex_);
  jack_port_t* in = inPort_.load();
  if (!in || serverGone_.load()) return false;
  wanted_.erase(static_cast<std::int32_t>(source));
  const auto outputs = listPorts(true);
  const PortName* p = find(outputs, source);
  return p && jack_disconnect(client_, p->full.c_str(), jack_port_name(in)) == 0;
}

// Messages already queued for the old peer must leave before "out" moves on:
// the ring empties in a cycle, and the peer reads them in that same cycle.
bool JackMidiSystem::waitOutputDrained() {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(1);
  while (jack_ringbuffer_read_space(outRing_) > 0) {
    if (steady_clock::now() > deadline || serverGone_.load()) return false;
    std::this_thread::sleep_for(microseconds(500));
  }
  return waitCycles(2);
}

bool JackMidiSystem::waitCycles(int n) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(1);
  const auto seen = cycles_.load(std::memory_order_acquire);
  while (cycles_.load(std::memory_order_acquire) < seen + static_cast<std::uint64_t>(n)) {
    if (steady_clock::now() > deadline || serverGone_.load()) return false;
    std::this_thread::sleep_for(microseconds(500));
  }
  return true;
}

bool JackMidiSystem::send(MidiEndpoint destination, std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxEventBytes) return false;
  std::lock_guard sendLock(sendMutex_);
  jack_port_t* out = outPort_.load();
  if (!out || serverGone_.load()) return false;
  std::string peer;
  {
    std::lock_guard lock(mutex_);
    const auto inputs = listPorts(false);
    const PortName* p = find(inputs, destination);
    if (!p) return false;
    peer = p->full;
  }
  if (peer != outPeer_ || !jack_port_connected_to(out, peer.c_str())) {
    waitOutputDrained();
    std::lock_guard lock(mutex_);
    jack_port_disconnect(client_, out);
    const int rc = jack_connect(client_, jack_port_name(out), peer.c_str());
    if (rc != 0 && rc != EEXIST) return false;
    outPeer_ = peer;
    // Until the graph has settled the peer may run before us and read our
    // previous cycle's buffer a second time.
    waitCycles(2);
  }
  const auto size = static_cast<std::uint32_t>(bytes.size());
  if (jack_ringbuffer_write_space(outRing_) < sizeof size + size) return false;
  jack_ringbuffer_write(outRing_, reinterpret_cast<const char*>(&size), sizeof size);
  jack_ringbuffer_write(outRing_, reinterpret_cast<const char*>(bytes.data()), size);
  return true;
}

void JackMidiSystem::onSetupSettled() {
  {
    std::lock_guard lock(mutex_);
    if (closing_.load()) return;
    // A port that went away and came back has lost its connection.
    jack_port_t* in = inPort_.load();
    if (in && !serverGone_.load()) {
      for (const auto& p : listPorts(true))
        if (wanted_.count(p.id) && !jack_port_connected_to(in, p.full.c_str()))
          jack_connect(client_, p.full.c_str(), jack_port_name(in));
    }
  }
  if (onSetup_) onSetup_();
}

int JackMidiSystem::process(std::uint32_t frames, void* arg) {
  auto* self = static_cast<JackMidiSystem*>(arg);
  const std::uint64_t cycle = self->cycles_.load(std::memory_order_relaxed);

  if (jack_port_t* in = self->inPort_.load(std::memory_order_acquire)) {
    void* buf = jack_port_get_buffer(in, frames);
    const std::uint32_t count = jack_midi_get_event_count(buf);
    if (count > 0) {
      // JACK's clock and ours may differ: map event frames through it.
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      const MidiTimeStamp mono = static_cast<MidiTimeStamp>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
      const MidiTimeStamp offset = mono - static_cast<MidiTimeStamp>(jack_get_time()) * 1000;
      const jack_nframes_t cycleStart = jack_last_frame_time(self->client_);
      for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buf, i) != 0 || ev.size == 0) continue;
        InRecord rec{cycle, 0, static_cast<std::uint32_t>(std::min<std::size_t>(ev.size, kMaxEventBytes))};
        rec.stamp = static_cast<MidiTimeStamp>(jack_frames_to_time(self->client_, cycleStart + ev.time)) * 1000 + offset;
        if (jack_ringbuffer_write_space(self->inRing_) < sizeof rec + rec.size) break;  // reader far behind: drop
        jack_ringbuffer_write(self->inRing_, reinterpret_cast<const char*>(&rec), sizeof rec);
        jack_ringbuffer_write(self->inRing_, reinterpret_cast<const char*>(ev.buffer), rec.size);
      }
      sem_post(&self->inputReady_);
    }
  }

  if (jack_port_t* out = self->outPort_.load(std::memory_order_acquire)) {
    void* buf = jack_port_get_buffer(out, frames);
    jack_midi_clear_buffer(buf);
    std::uint8_t bytes[kMaxEventBytes];
    std::uint32_t size = 0;
    while (jack_ringbuffer_read_space(self->outRing_) >= sizeof size) {
      jack_ringbuffer_peek(self->outRing_, reinterpret_cast<char*>(&size), sizeof size);
      if (size > kMaxEventBytes || jack_ringbuffer_read_space(self->outRing_) < sizeof size + size) break;
      jack_ringbuffer_read_advance(self->outRing_, sizeof size);
      jack_ringbuffer_read(self->outRing_, reinterpret_cast<char*>(bytes), size);
      if (jack_midi_event_write(buf, 0, bytes, size) != 0) break;  // port buffer full: dropped
    }
  }

  self->cycles_.store(cycle + 1, std::memory_order_release);
  return 0;
}

void JackMidiSystem::readLoop() {
  std::vector<std::uint8_t> data;
  std::vector<InRecord> records;
  std::vector<MidiPacket> packets;
  while (!readerStop_.load()) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 100'000'000;
    if (until.tv_nsec >= 1'000'000'000) {
      until.tv_sec += 1;
      until.tv_nsec -= 1'000'000'000;
    }
    sem_timedwait(&inputReady_, &until);
    records.clear();
    data.clear();
    InRecord rec{};
    while (jack_ringbuffer_read_space(inRing_) >= sizeof rec) {
      jack_ringbuffer_peek(inRing_, reinterpret_cast<char*>(&rec), sizeof rec);
      if (jack_ringbuffer_read_space(inRing_) < sizeof rec + rec.size) break;
      jack_ringbuffer_read_advance(inRing_, sizeof rec);
      const std::size_t at = data.size();
      data.resize(at + rec.size);
      jack_ringbuffer_read(inRing_, reinterpret_cast<char*>(data.data() + at), rec.size);
      records.push_back(rec);
    }
    // One packet list per process cycle, as the events arrived together.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < records.size();) {
      packets.clear();
      const std::uint64_t cycle = records[i].cycle;
      for (; i < records.size() && records[i].cycle == cycle; ++i) {
        packets.push_back(MidiPacket{records[i].stamp, data.data() + offset, records[i].size});
        offset += records[i].size;
      }
      if (onPackets_) onPackets_(MidiPacketList(packets.data(), packets.size()));
    }
  }
}

}  // namespace ondrel
