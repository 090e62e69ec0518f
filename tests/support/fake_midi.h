#pragma once
// A scripted MIDI service for tests: sources and their destinations are set
// by the test, set-up changes and incoming packets are delivered on the
// test's thread when it says so, and connections and sends are recorded.
// Made real-time, it stands for JACK: its packets arrive on the audio thread
// (the test's), with their frames in the cycle rendered next.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/rt/realtime.h"
#include "host/midi/midi_system.h"

namespace ondrel::testing {

class FakeMidiSystem final : public MidiSystem {
 public:
  struct Source {
    MidiSourceDesc desc;
    std::vector<MidiEndpoint> destinations;  // of its device entity
  };
  struct Sent {
    MidiEndpoint destination;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Sent&, const Sent&) = default;
  };
  struct Packet {
    MidiTimeStamp timeStamp = 0;
    std::vector<std::uint8_t> bytes;
    int cycleFrame = -1;  // real-time: its frame in the cycle that follows
  };

  // Its input arrives on the audio thread (before start).
  explicit FakeMidiSystem(bool realtime = false) : realtime_(realtime) {}

  // A source of the given transport: "usb", "bluetooth", "network", "other"
  // (a device with an unknown driver), "client" (an entity without device) or
  // "virtual" (no entity). Its endpoint is its id; its device has the one
  // destination id + 1000 unless it is virtual.
  static Source source(std::int32_t id, std::string name, std::string transport, bool offline = false);

  void setSources(std::vector<Source> sources);
  // Calls the client's set-up handler, as the service's own thread would.
  void announceSetupChange();
  // Calls the input port's handler with one packet list.
  void deliver(const std::vector<Packet>& list);
  // The same as an audio thread does it: no lock, no allocation.
  void deliverNow(MidiPacketList list) noexcept ONDREL_NONBLOCKING;
  bool inputClosed() const;
  // The service lost input (a missed cycle): inputGaps grows by one.
  void reportGap() { gaps_.fetch_add(1); }
  std::int64_t inputGaps() const noexcept override { return gaps_.load(); }
  void deliver(std::vector<std::uint8_t> bytes, MidiTimeStamp timeStamp = 0) { deliver({Packet{timeStamp, std::move(bytes)}}); }

  std::vector<Sent> sent() const;
  void clearSent();
  // "connect <endpoint>" and "disconnect <endpoint>" in call order.
  std::vector<std::string> connections() const;
  void clearConnections();
  // From now on connectSource fails, as JACK's connect can.
  void refuseConnections(bool refuse);
  bool started() const;

  std::string_view backendName() const override { return "fake"; }
  bool realtimeInput() const override { return realtime_; }
  void closeInput() override;
  bool createClient(const std::string& name, SetupHandler onSetupChanged) override;
  bool createInputPort(const std::string& name, PacketHandler onPackets) override;
  bool createOutputPort(const std::string& name) override;
  std::vector<MidiSourceDesc> sources() override;
  std::vector<MidiEndpoint> entityDestinations(MidiEndpoint source) override;
  bool connectSource(MidiEndpoint source) override;
  bool disconnectSource(MidiEndpoint source) override;
  bool send(MidiEndpoint destination, std::span<const std::uint8_t> bytes) override;

 private:
  mutable std::mutex mutex_;
  std::vector<Source> sources_;
  std::vector<Sent> sent_;
  std::vector<std::string> connections_;
  bool refuseConnections_ = false;
  SetupHandler onSetup_;
  PacketHandler onPackets_;
  bool hasOut_ = false;
  const bool realtime_;
  bool closed_ = false;
  std::atomic<std::int64_t> gaps_{0};
};

}  // namespace ondrel::testing
