#pragma once
// The MIDI service of the platform as MidiManager sees it: a client with one
// input and one output port, the list of sources with their properties, the
// destinations of a source's own device, connecting sources, sending bytes and
// a notice when the set-up changes. Back ends: ALSA sequencer, JACK MIDI, and
// none; tests use a scripted fake.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// A source or destination as the MIDI service names it. 0 means none. It
// stays the same while the endpoint exists (and when it comes back under the
// same name), so it can be kept across set-up changes.
using MidiEndpoint = std::uint32_t;

// Host-clock time stamps: CLOCK_MONOTONIC in nanoseconds; 0 means "now".
using MidiTimeStamp = std::int64_t;

struct MidiPacket {
  MidiTimeStamp timeStamp = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  // On a service that receives on the audio output's own thread (JACK MIDI
  // in the client that plays the output): the packet's frame in the cycle
  // about to be rendered, right after the handler returns. -1 otherwise:
  // no audio cycle follows on this thread.
  int cycleFrame = -1;
};
using MidiPacketList = std::span<const MidiPacket>;

// What the service says about one source. The transport is derived from the
// owning device (MidiManager::transport): a source without an entity is a
// program's own port; an entity without a device belongs to a client of the
// service that is not a known driver.
struct MidiSourceDesc {
  MidiEndpoint endpoint = 0;
  std::int32_t uniqueId = 0;              // 0 when it has none
  std::optional<std::string> displayName;  // none when the service gives no name
  bool offline = false;
  bool hasEntity = false;
  std::optional<std::string> driverOwner;  // the device's driver; none: entity without device
};

class MidiSystem {
 public:
  // Called on the service's receiving thread, one list at a time, in arrival
  // order: a read thread of its own, or, where realtimeInput() says so, the
  // audio process thread, where it must neither block nor allocate.
  using PacketHandler = std::function<void(MidiPacketList)>;
  // Called once per change of the set-up, on a thread of the service.
  using SetupHandler = std::function<void()>;

  virtual ~MidiSystem() = default;

  // "alsa", "jack" or "none".
  virtual std::string_view backendName() const = 0;
  // The packet handler runs on the audio process thread (JACK).
  virtual bool realtimeInput() const { return false; }
  // Any thread, the receiving one included: how many times input may have
  // been lost so far (JACK: a cycle the client was not run in, or an xrun).
  // Packets handed on after it grew may follow a gap.
  virtual std::int64_t inputGaps() const noexcept { return 0; }

  // Each returns false when the service refused; nothing else changes then.
  virtual bool createClient(const std::string& name, SetupHandler onSetupChanged) = 0;
  virtual bool createInputPort(const std::string& name, PacketHandler onPackets) = 0;
  // Once it returns, the packet handler is not called any more (a handler
  // on the audio thread cannot find out by itself that its owner is gone).
  virtual void closeInput() {}
  virtual bool createOutputPort(const std::string& name) = 0;

  // Every source of the system, in the system's order, online and offline.
  // Our own ports are not sources.
  virtual std::vector<MidiSourceDesc> sources() = 0;
  // The destinations of the device entity a source belongs to, in order;
  // empty when the source has no entity.
  virtual std::vector<MidiEndpoint> entityDestinations(MidiEndpoint source) = 0;

  virtual bool connectSource(MidiEndpoint source) = 0;
  virtual bool disconnectSource(MidiEndpoint source) = 0;
  // One complete message to one destination through the output port, now.
  virtual bool send(MidiEndpoint destination, std::span<const std::uint8_t> bytes) = 0;
};

// The current host-clock time stamp (CLOCK_MONOTONIC, nanoseconds).
MidiTimeStamp hostTimeNow();
inline constexpr double kHostTicksToSeconds = 1e-9;

// A stable, non-zero id from an endpoint's full name (client and port). Two
// endpoints with the same full name get "#2", "#3"... appended in order, so
// they keep distinct ids.
std::int32_t midiUniqueId(std::string_view fullName);
std::vector<std::int32_t> midiUniqueIds(const std::vector<std::string>& fullNames);

}  // namespace ondrel
