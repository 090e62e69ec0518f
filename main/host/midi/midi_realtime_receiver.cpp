/*
 * Parses each packet once, hands its events straight to the engine when the packet carries a cycle
 * frame, and packs the outcome into a flat record: head, raw bytes, events. next() unpacks the
 * records in the same layout, so both sides must change together. Packet data crosses threads only
 * through the ring; the semaphore merely shortens the reader's wait.
 */
#include "host/midi/midi_realtime_receiver.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "settings/config.h"

namespace ondrel {

namespace {

// What the input thread has not taken yet: at a few hundred bytes a
// message, hundreds of messages.
constexpr std::size_t kRingBytes = std::size_t{1} << 17;

// A packet's record in the ring; its bytes and its events follow it.
struct ArrivalHead {
  MidiTimeStamp stamp = 0;
  MidiTimeStamp arrived = 0;
  std::uint32_t byteCount = 0;
  std::uint32_t eventCount = 0;
  bool delivered = false;
  bool breath = false;
};

// Views objects as raw memory, so T must be trivially copyable for next() to rebuild it with
// memcpy.
template <class T>
std::span<const std::byte> bytesOf(const T* p, std::size_t n) {
  return std::as_bytes(std::span<const T>(p, n));
}

}  // namespace

MidiRealtimeReceiver::MidiRealtimeReceiver(MidiInputState& state, const Config& cfg, const MidiSystem& system,
                                           std::function<MidiTimeStamp()> hostNow,
                                           std::function<std::chrono::system_clock::time_point()> wallNow,
                                           EventNowHandler onEventNow)
    : state_(state),
      cfg_(cfg),
      system_(system),
      hostNow_(std::move(hostNow)),
      wallNow_(std::move(wallNow)),
      onEventNow_(std::move(onEventNow)),
      ring_(std::make_unique<SpscByteRing>(kRingBytes)) {}

void MidiRealtimeReceiver::receive(MidiPacketList list) noexcept {
  const MidiTimeStamp now = hostNow_();
  if (state_.flushing(now, list.size())) return;
  const double nowSeconds = static_cast<double>(now) * kHostTicksToSeconds;
  state_.noteGaps(system_.inputGaps());
  bool wake = false;
  for (const MidiPacket& packet : list) {
    const std::span<const std::uint8_t> bytes(packet.data, std::min(packet.size, kMidiPacketBytesRead));
    // A byte completes at most one event.
    Ev parsed[kMidiPacketBytesRead];
    std::size_t parsedCount = 0;
    // Parser state outlives the packet; through running status, bytes 90 3C 64 3E 64 give two
    // note-ons here.
    state_.parser.feedEach(bytes, [&](const Ev& ev) noexcept { parsed[parsedCount++] = ev; });

    ArrivalHead head;
    head.stamp = packet.timeStamp;
    head.arrived = now;
    head.byteCount = static_cast<std::uint32_t>(bytes.size());
    // Without a frame or a handler, the events are left for the input thread to emit.
    head.delivered = packet.cycleFrame >= 0 && onEventNow_;
    Ev events[kMidiPacketBytesRead + StaleKeys::kKeys];
    std::size_t count = 0;
    // take also gets this function, so the note-offs it emits enter the record and the engine
    // ahead of parsed[i].
    auto handOn = [&](const Ev& ev) noexcept {
      events[count++] = ev;
      if (head.delivered) onEventNow_(ev, packet.cycleFrame);
    };
    const double breathCC = cfg_.get(ParamId::breathCC);
    const std::int64_t wallNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wallNow_().time_since_epoch()).count();
    for (std::size_t i = 0; i < parsedCount; ++i) {
      if (state_.take(parsed[i], breathCC, nowSeconds, wallNs, handOn)) head.breath = true;
      handOn(parsed[i]);
    }
    head.eventCount = static_cast<std::uint32_t>(count);
    if (!ring_->write({bytesOf(&head, 1), std::as_bytes(bytes), bytesOf(events, count)})) {
      lost_.fetch_add(1, std::memory_order_relaxed);
    }
    wake = wake || !head.delivered;
  }
  // No audio of ours follows on this thread: waking the input thread costs
  // the sound nothing.
  if (wake) wake_.release();
}

std::optional<MidiArrival> MidiRealtimeReceiver::next() {
  if (!ring_->read(record_)) return std::nullopt;
  ArrivalHead head;
  // An empty arrival, not nullopt: the caller drains until nullopt and would otherwise stop with
  // records still queued.
  if (record_.size() < sizeof head) return MidiArrival{};
  std::memcpy(&head, record_.data(), sizeof head);
  MidiArrival a;
  a.stamp = head.stamp;
  a.arrived = head.arrived;
  a.delivered = head.delivered;
  a.breath = head.breath;
  // Both counts are clamped to what the record holds, so a wrong head cannot cause a read past its
  // end.
  const std::size_t byteCount = std::min<std::size_t>(head.byteCount, record_.size() - sizeof head);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(record_.data() + sizeof head);
  a.bytes.assign(bytes, bytes + byteCount);
  const std::size_t eventsAt = sizeof head + byteCount;
  a.events.resize(std::min<std::size_t>(head.eventCount, (record_.size() - eventsAt) / sizeof(Ev)));
  // Events start right after the bytes, for example 3 past the head, which may be misaligned for
  // Ev, so they are copied.
  if (!a.events.empty()) std::memcpy(a.events.data(), record_.data() + eventsAt, a.events.size() * sizeof(Ev));
  return a;
}

// The result is ignored because followLoop drains the ring after a wake and a timeout alike.
void MidiRealtimeReceiver::wait(std::chrono::milliseconds limit) { (void)wake_.try_acquire_for(limit); }

void MidiRealtimeReceiver::wake() { wake_.release(); }

}  // namespace ondrel
