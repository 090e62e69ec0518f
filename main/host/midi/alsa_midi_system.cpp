/*
 * Finds the other clients of the ALSA sequencer, subscribes to their ports and exchanges MIDI with
 * them. Methods that take an endpoint rescan the ports under mutex_ and match by id, since client
 * and port numbers change when a device returns. createClient has to run before createInputPort:
 * the input port is stamped by the queue it starts, and the read thread pokes the notifier it
 * makes. That thread hands decoded events to the packet handler and turns announcements into
 * pokes; the notifier's callback then renews the wanted subscriptions and calls the set-up
 * handler.
 */
#include "host/midi/alsa_midi_system.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "common/thread_name.h"
#include "host/midi/realtime_priority.h"

namespace ondrel {

namespace {

std::string lower(std::string s) {
  // Without the cast, bytes of a UTF-8 name would reach std::tolower as negative numbers where
  // char is signed, which is undefined.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whole words of letters and digits, lowercased.
bool hasWord(const std::string& text, std::string_view word) {
  const std::string t = lower(text);
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && !std::isalnum(static_cast<unsigned char>(t[i]))) ++i;
    // From i to j is one run of letters and digits. "Cable 1" gives "cable" and "1", so the word
    // "ble" is not found; "Pad-BLE" gives "pad" and "ble" and matches.
    std::size_t j = i;
    while (j < t.size() && std::isalnum(static_cast<unsigned char>(t[j]))) ++j;
    if (j > i && std::string_view(t).substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

// Finds the part inside longer words too. Only the text is lowercased, here and in hasWord, so the
// part must be given in lower case.
bool mentions(const std::string& text, std::string_view part) { return lower(text).find(part) != std::string::npos; }

// The sequencer library reports a failed open on stderr as well; the caller
// prints its own line.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// The read thread's SCHED_FIFO priority: that of a JACK client's process
// thread; its work per message is a few microseconds.
constexpr int kReadPriority = 10;

// Both bits of a mask are required: a port that can be read or written but not subscribed to is of
// no use to connectSource or to callers of sources().
constexpr unsigned kSourceCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kDestCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

}  // namespace

// The first matching case wins: a kernel client with a card, then the names of a user client, then
// its hardware flag. A kernel client without a card gets no entity, whatever it is called.
void describeAlsaSource(const AlsaPortFacts& f, MidiSourceDesc& desc) {
  if (f.kernelClient && f.card >= 0) {
    desc.hasEntity = true;
    // The long name is empty when the card lookup in scanLocked failed; the client's name then
    // stands in.
    desc.driverOwner = f.cardLongName.empty() ? f.clientName : f.cardLongName;
    return;
  }
  const std::string names = f.clientName + " " + f.portName;
  if (!f.kernelClient) {
    // The short forms are matched as whole words because they also occur inside others, as "ble"
    // does in "cable".
    if (mentions(names, "bluetooth") || hasWord(names, "ble") || hasWord(names, "btle")) {
      desc.hasEntity = true;
      desc.driverOwner = "bluetooth";
      return;
    }
    if (mentions(names, "rtpmidi") || hasWord(names, "rtp") || hasWord(names, "network")) {
      desc.hasEntity = true;
      desc.driverOwner = "network";
      return;
    }
    if (f.hardwarePort) {
      desc.hasEntity = true;
      desc.driverOwner = f.clientName;
      return;
    }
  }
  // Both fields are written here as well, so a desc that was filled before does not keep an old
  // entity or owner.
  desc.hasEntity = false;
  desc.driverOwner.reset();
}

std::string alsaDisplayName(const std::string& clientName, const std::string& portName) {
  if (portName.empty()) return clientName;
  // The comparison ignores case: client "Pad" with port "PAD MIDI 1" shows "PAD MIDI 1", while
  // client "Bridge" with port "Out" shows "Bridge Out".
  if (clientName.empty() || mentions(portName, lower(clientName))) return portName;
  return clientName + " " + portName;
}

std::shared_ptr<AlsaMidiSystem> AlsaMidiSystem::open(const std::string& clientName, std::string* error) {
  snd_seq_t* seq = nullptr;
  // The handler is global to the library, so it is silenced only around the open; nullptr puts the
  // default one back.
  snd_lib_error_set_handler(&quietAlsaErrors);
  // Non-blocking mode lets readLoop empty the input and return to poll. A blocking read would wait
  // inside the library, where wakeFd_ cannot end it.
  const int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  snd_lib_error_set_handler(nullptr);
  if (rc < 0 || !seq) {
    if (error) *error = snd_strerror(rc);
    return nullptr;
  }
  snd_seq_set_client_name(seq, clientName.c_str());
  // From here the object owns seq and closes it in its destructor.
  return std::shared_ptr<AlsaMidiSystem>(new AlsaMidiSystem(seq));
}

AlsaMidiSystem::AlsaMidiSystem(snd_seq_t* seq) : seq_(seq) {
  clientId_ = snd_seq_client_id(seq_);
  snd_midi_event_new(256, &encoder_);
  // The destructor writes to this descriptor to wake the read thread from its endless poll.
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

AlsaMidiSystem::~AlsaMidiSystem() {
  // The read thread ends first because it uses notifier_, the queue fields and seq_. The notifier
  // follows, since its callback scans through seq_, and the sequencer is closed last. Without an
  // input port there is no thread to join.
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    reader_.join();
  }
  notifier_.reset();
  if (encoder_) snd_midi_event_free(encoder_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  snd_seq_close(seq_);
}

bool AlsaMidiSystem::createClient(const std::string& name, SetupHandler onSetupChanged) {
  std::lock_guard lock(mutex_);
  snd_seq_set_client_name(seq_, name.c_str());
  onSetup_ = std::move(onSetupChanged);
  notifier_ = std::make_unique<SetupNotifier>([this] { onSetupSettled(); });
  queue_ = snd_seq_alloc_named_queue(seq_, name.c_str());
  // A missing queue is not a failure: the input port is then made without timestamping, and
  // packets keep their default timeStamp.
  if (queue_ >= 0) {
    snd_seq_start_queue(seq_, queue_, nullptr);
    // The start command sits in the output buffer until it is drained, so the host clock is read
    // only after it has gone out. The queue counts from zero, which makes queueStart_ the host
    // time of its zero.
    snd_seq_drain_output(seq_);
    queueStart_ = hostTimeNow();
  }
  return clientId_ >= 0;
}

bool AlsaMidiSystem::createInputPort(const std::string& name, PacketHandler onPackets) {
  {
    std::lock_guard lock(mutex_);
    // One input port per object: a second call would otherwise start another thread over reader_.
    if (inPort_ >= 0) return false;
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, name.c_str());
    // Capabilities are seen from the other side: others write to our input port, and read from our
    // output port.
    snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    snd_seq_port_info_set_type(info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (queue_ >= 0) {
      // The sequencer stamps events as they are delivered, so a late wake-up of the read thread
      // does not shift their time.
      snd_seq_port_info_set_timestamping(info, 1);
      snd_seq_port_info_set_timestamp_real(info, 1);
      snd_seq_port_info_set_timestamp_queue(info, queue_);
    }
    if (snd_seq_create_port(seq_, info) < 0) return false;
    inPort_ = snd_seq_port_info_get_port(info);
    // Client and port arrivals and departures are announced to this port too.
    snd_seq_connect_from(seq_, inPort_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    onPackets_ = std::move(onPackets);
  }
  // The thread starts only once the port, the queue and onPackets_ are set, because readLoop uses
  // them without taking mutex_.
  reader_ = std::thread([this] { readLoop(); });
  nameThread(reader_, "pemblo.midi.read");
  return true;
}

bool AlsaMidiSystem::createOutputPort(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (outPort_ >= 0) return false;
  outPort_ = snd_seq_create_simple_port(seq_, name.c_str(), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  return outPort_ >= 0;
}

// The caller holds mutex_. Besides returning the present ports, each scan records the facts of the
// readable ones in seenSources_.
std::vector<AlsaMidiSystem::Port> AlsaMidiSystem::scanLocked() {
  std::vector<Port> ports;
  snd_seq_client_info_t* cinfo = nullptr;
  snd_seq_port_info_t* pinfo = nullptr;
  snd_seq_client_info_alloca(&cinfo);
  snd_seq_port_info_alloca(&pinfo);
  // Minus one stands before the first client; each query moves on to the next higher number and
  // fails after the last. The port query below works the same way.
  snd_seq_client_info_set_client(cinfo, -1);
  while (snd_seq_query_next_client(seq_, cinfo) >= 0) {
    const int client = snd_seq_client_info_get_client(cinfo);
    // Leaving out our own client keeps our ports from being offered as sources or destinations to
    // ourselves.
    if (client == clientId_ || client == SND_SEQ_CLIENT_SYSTEM) continue;
    AlsaPortFacts clientFacts;
    clientFacts.kernelClient = snd_seq_client_info_get_type(cinfo) == SND_SEQ_KERNEL_CLIENT;
    clientFacts.card = snd_seq_client_info_get_card(cinfo);
    clientFacts.clientName = snd_seq_client_info_get_name(cinfo);
    if (clientFacts.card >= 0) {
      char* longName = nullptr;
      if (snd_card_get_longname(clientFacts.card, &longName) >= 0 && longName) {
        clientFacts.cardLongName = longName;
        // The library allocates the long name and leaves it to the caller to free.
        free(longName);
      }
    }
    snd_seq_port_info_set_client(pinfo, client);
    snd_seq_port_info_set_port(pinfo, -1);
    while (snd_seq_query_next_port(seq_, pinfo) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(pinfo);
      if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
      Port p;
      p.client = client;
      p.port = snd_seq_port_info_get_port(pinfo);
      p.readable = (caps & kSourceCaps) == kSourceCaps;
      p.writable = (caps & kDestCaps) == kDestCaps;
      if (!p.readable && !p.writable) continue;
      p.facts = clientFacts;
      p.facts.portName = snd_seq_port_info_get_name(pinfo);
      p.facts.hardwarePort = (snd_seq_port_info_get_type(pinfo) & SND_SEQ_PORT_TYPE_HARDWARE) != 0;
      ports.push_back(std::move(p));
    }
  }
  std::vector<std::string> names;
  for (const auto& p : ports) names.push_back(p.facts.clientName + ":" + p.facts.portName);
  // The ids are made from names, not numbers, and line up with the ports by index, so the order of
  // both lists must stay the same.
  const auto ids = midiUniqueIds(names);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    ports[i].id = ids[i];
    if (ports[i].readable) seenSources_[ids[i]] = ports[i].facts;
  }
  return ports;
}

// The result points into the caller's vector, so that vector must outlive it; this is why callers
// keep their scan in a local variable.
const AlsaMidiSystem::Port* AlsaMidiSystem::findLocked(const std::vector<Port>& ports, MidiEndpoint endpoint) const {
  for (const auto& p : ports)
    if (static_cast<MidiEndpoint>(p.id) == endpoint) return &p;
  return nullptr;
}

std::vector<MidiSourceDesc> AlsaMidiSystem::sources() {
  std::lock_guard lock(mutex_);
  std::vector<MidiSourceDesc> out;
  for (const auto& p : scanLocked()) {
    if (!p.readable) continue;
    MidiSourceDesc d;
    d.endpoint = static_cast<MidiEndpoint>(p.id);
    d.uniqueId = p.id;
    d.displayName = alsaDisplayName(p.facts.clientName, p.facts.portName);
    d.offline = false;  // the sequencer lists only ports that exist
    describeAlsaSource(p.facts, d);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<MidiEndpoint> AlsaMidiSystem::entityDestinations(MidiEndpoint source) {
  std::lock_guard lock(mutex_);
  const auto ports = scanLocked();
  // The lookup comes after the scan, which has just added the sources present now. Sources that
  // have gone are found from earlier scans.
  const auto seen = seenSources_.find(static_cast<std::int32_t>(source));
  if (seen == seenSources_.end()) return {};
  MidiSourceDesc d;
  describeAlsaSource(seen->second, d);
  if (!d.hasEntity) return {};
  // The device is its client, found by name: numbers change when it returns.
  std::vector<MidiEndpoint> out;
  for (const auto& p : ports)
    if (p.facts.clientName == seen->second.clientName && p.writable) out.push_back(static_cast<MidiEndpoint>(p.id));
  return out;
}

bool AlsaMidiSystem::connectSource(MidiEndpoint source) {
  std::lock_guard lock(mutex_);
  if (inPort_ < 0) return false;
  // Remembered before the lookup: for an absent source the call returns false, but onSetupSettled
  // subscribes it once it appears.
  wanted_.insert(static_cast<std::int32_t>(source));
  const auto ports = scanLocked();
  const Port* p = findLocked(ports, source);
  return p && snd_seq_connect_from(seq_, inPort_, p->client, p->port) >= 0;
}

bool AlsaMidiSystem::disconnectSource(MidiEndpoint source) {
  std::lock_guard lock(mutex_);
  if (inPort_ < 0) return false;
  // Erased even when the port is gone, so that its return does not subscribe it again.
  wanted_.erase(static_cast<std::int32_t>(source));
  const auto ports = scanLocked();
  const Port* p = findLocked(ports, source);
  return p && snd_seq_disconnect_from(seq_, inPort_, p->client, p->port) >= 0;
}

bool AlsaMidiSystem::send(MidiEndpoint destination, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (outPort_ < 0 || !encoder_ || bytes.empty()) return false;
  const auto ports = scanLocked();
  const Port* p = findLocked(ports, destination);
  if (!p || !p->writable) return false;
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  // Drops a partial message or running status left by an earlier call, which would otherwise
  // change how these bytes are read.
  snd_midi_event_reset_encode(encoder_);
  const long used = snd_midi_event_encode(encoder_, bytes.data(), static_cast<long>(bytes.size()), &ev);
  // Bytes that do not complete a message leave the type at NONE: 0x90 0x3C alone is consumed but
  // lacks its velocity, so nothing is sent.
  if (used <= 0 || ev.type == SND_SEQ_EVENT_NONE) return false;
  snd_seq_ev_set_source(&ev, outPort_);
  snd_seq_ev_set_dest(&ev, p->client, p->port);
  // Direct delivery goes around the queues, and the direct output call around the output buffer,
  // so no drain is needed.
  snd_seq_ev_set_direct(&ev);
  return snd_seq_event_output_direct(seq_, &ev) >= 0;
}

void AlsaMidiSystem::onSetupSettled() {
  {
    // A device that came back lost its subscription with its old port.
    std::lock_guard lock(mutex_);
    const auto ports = scanLocked();
    for (std::int32_t id : wanted_)
      if (const Port* p = findLocked(ports, static_cast<MidiEndpoint>(id)))
        snd_seq_connect_from(seq_, inPort_, p->client, p->port);  // already subscribed: a harmless refusal
  }
  // Called after mutex_ is released: a handler that asks for sources() would otherwise lock the
  // same non-recursive mutex twice.
  if (onSetup_) onSetup_();
}

void AlsaMidiSystem::readLoop() {
  // A busy machine must not hold the player's input back.
  const RealtimeResult rt = raiseToRealtime(kReadPriority);
  if (!rt.realtime) {
    std::fputs(("! MIDI input reads at normal priority: " + rt.why + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  snd_midi_event_t* decoder = nullptr;
  if (snd_midi_event_new(1024, &decoder) < 0) return;
  snd_midi_event_no_status(decoder, 1);  // every message carries its own status byte
  const int n = snd_seq_poll_descriptors_count(seq_, POLLIN);
  // Slot 0 is for wakeFd_, and the sequencer's own descriptors follow from slot 1.
  std::vector<pollfd> fds(static_cast<std::size_t>(std::max(n, 0)) + 1);
  snd_seq_poll_descriptors(seq_, fds.data() + 1, static_cast<unsigned>(n), POLLIN);
  fds[0] = pollfd{wakeFd_, POLLIN, 0};
  std::uint8_t buf[1024];
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
    snd_seq_event_t* ev = nullptr;
    int rc;
    // Reads until the input is empty, when the non-blocking call returns a negative code other
    // than -ENOSPC, and then goes back to poll.
    while ((rc = snd_seq_event_input(seq_, &ev)) >= 0 || rc == -ENOSPC) {
      if (rc == -ENOSPC || !ev) continue;  // the input overran; go on with what follows
      if (ev->source.client == SND_SEQ_CLIENT_SYSTEM) {
        switch (ev->type) {
          case SND_SEQ_EVENT_CLIENT_START:
          case SND_SEQ_EVENT_CLIENT_EXIT:
          case SND_SEQ_EVENT_CLIENT_CHANGE:
          case SND_SEQ_EVENT_PORT_START:
          case SND_SEQ_EVENT_PORT_EXIT:
          case SND_SEQ_EVENT_PORT_CHANGE:
            // Announcements about our own ports are left out, so creating them does not count as a
            // set-up change.
            if (ev->data.addr.client != clientId_ && notifier_) notifier_->poke();
            break;
          default: break;
        }
        continue;
      }
      snd_midi_event_reset_decode(decoder);
      const long len = snd_midi_event_decode(decoder, buf, sizeof buf, ev);
      // Sequencer events without a MIDI byte form do not decode and are passed over.
      if (len <= 0) continue;
      MidiPacket packet;
      // The packet points into buf, which the next event overwrites, so the handler must use or
      // copy the bytes before it returns.
      packet.data = buf;
      packet.size = static_cast<std::size_t>(len);
      // Only a real-time stamp of our own queue is measured from queueStart_. With a start of
      // 5'000'000'000 ns, a stamp of 2 s and 250 ns gives 7'000'000'250.
      if ((ev->flags & SND_SEQ_TIME_STAMP_MASK) == SND_SEQ_TIME_STAMP_REAL && ev->queue == queue_ && queue_ >= 0) {
        packet.timeStamp = queueStart_ + static_cast<MidiTimeStamp>(ev->time.time.tv_sec) * 1'000'000'000 +
                           ev->time.time.tv_nsec;
      }
      if (onPackets_) onPackets_(MidiPacketList(&packet, 1));
    }
  }
  snd_midi_event_free(decoder);
}

}  // namespace ondrel
