#pragma once
// The MIDI service over JACK: sources are the MIDI output ports of other JACK
// clients, a source's device entity is its client, and its destinations are
// that client's MIDI input ports. The ports live on the program's JACK
// client (host/jack/jack_client.h), which the audio output shares when it
// plays through JACK: the input port's events are handed to the packet
// handler in the process cycle they arrived in, each with its frame, right
// before that cycle's audio is rendered. Set-up changes come from JACK's
// registration callbacks. A cycle whose input repeats the last one exactly
// (a sender that missed a cycle) is dropped; a cycle the client missed, or
// an xrun, counts as a gap in the input (inputGaps).
//
// Threads: the packet handler runs on JACK's real-time thread
// (realtimeInput); sends queue their bytes in a lock-free ring that the
// cycle writes out; everything else runs on control threads.

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/rt/realtime.h"
#include "host/jack/jack_client.h"
#include "host/midi/cycle_echo.h"
#include "host/midi/midi_system.h"
#include "host/midi/setup_notifier.h"

namespace ondrel {

class JackMidiSystem final : public MidiSystem {
 public:
  // Packets handed on in one call at most; a cycle with more makes more calls.
  static constexpr std::size_t kPacketsPerCall = 256;

  // Never starts a server (JACK_DEFAULT_SERVER picks which one). Nothing,
  // with the reason in `error`, when no server answers.
  static std::shared_ptr<JackMidiSystem> open(const std::string& clientName, std::string* error);
  ~JackMidiSystem() override;

  // The client the ports live on, for the audio output to share.
  std::shared_ptr<JackClient> client() const { return client_; }

  std::string_view backendName() const override { return "jack"; }
  bool realtimeInput() const override { return true; }
  std::int64_t inputGaps() const noexcept override { return inputGaps_.load(std::memory_order_relaxed); }
  // Cycles of input dropped as the last cycle's again (cycle_echo.h).
  std::int64_t repeatsDropped() const noexcept { return repeatsDropped_.load(std::memory_order_relaxed); }
  bool createClient(const std::string& name, SetupHandler onSetupChanged) override;
  bool createInputPort(const std::string& name, PacketHandler onPackets) override;
  void closeInput() override;
  bool createOutputPort(const std::string& name) override;
  std::vector<MidiSourceDesc> sources() override;
  std::vector<MidiEndpoint> entityDestinations(MidiEndpoint source) override;
  bool connectSource(MidiEndpoint source) override;
  bool disconnectSource(MidiEndpoint source) override;
  bool send(MidiEndpoint destination, std::span<const std::uint8_t> bytes) override;

 private:
  struct PortName {
    std::string full;
    std::int32_t id = 0;
    bool physical = false;
    std::string aliases;
  };
  // The input port's part of the cycle: its events to the packet handler.
  class Input final : public JackClient::Part {
   public:
    explicit Input(JackMidiSystem& sys) : sys_(sys) {}
    void process(jack_nframes_t frames, bool audioFollows) noexcept ONDREL_NONBLOCKING override;

   private:
    // Counts a gap when the client missed a cycle or heard of an xrun.
    void noteGaps() noexcept ONDREL_NONBLOCKING;
    // The cycle's events are the last cycle's again.
    bool repeated(void* buf, std::uint32_t count) noexcept ONDREL_NONBLOCKING;

    JackMidiSystem& sys_;
    std::array<MidiPacket, kPacketsPerCall> packets_{};
    CycleEcho echo_;
    std::int64_t missedSeen_ = 0;
    std::int64_t xrunsSeen_ = 0;
  };
  // The output port's part: the queued sends to the port.
  class Output final : public JackClient::Part {
   public:
    explicit Output(JackMidiSystem& sys) : sys_(sys) {}
    void process(jack_nframes_t frames, bool) noexcept ONDREL_NONBLOCKING override;

   private:
    JackMidiSystem& sys_;
  };

  explicit JackMidiSystem(std::shared_ptr<JackClient> client);
  bool gone() const { return client_->serverGone(); }
  // MIDI ports of other clients that are outputs (sources) or inputs.
  std::vector<PortName> listPorts(bool outputs);
  const PortName* find(const std::vector<PortName>& ports, MidiEndpoint endpoint) const;
  bool waitOutputDrained();
  bool waitCycles(int n);
  void onSetupSettled();
  void onNotice(jack_port_t* port);

  std::shared_ptr<JackClient> client_;
  jack_client_t* jack_;  // client_'s handle
  Input input_{*this};
  Output output_{*this};
  std::atomic<jack_port_t*> inPort_{nullptr};
  std::atomic<jack_port_t*> outPort_{nullptr};
  jack_ringbuffer_t* outRing_ = nullptr;  // senders -> process callback
  std::atomic<std::uint64_t> cycles_{0};  // cycles the output part ran
  std::atomic<bool> closing_{false};
  std::atomic<std::int64_t> inputGaps_{0};
  std::atomic<std::int64_t> repeatsDropped_{0};
  std::mutex mutex_;      // control calls, onSetup_
  std::mutex sendMutex_;  // one sender at a time; the output port's single peer
  std::string outPeer_;   // the destination "out" is connected to
  std::set<std::int32_t> wanted_;  // sources kept connected, by id
  // The client of every source seen: a source whose port went away still
  // has its device's destinations, so Local Control can give the sound back.
  std::map<std::int32_t, std::string> sourceClients_;
  SetupHandler onSetup_;
  PacketHandler onPackets_;  // set before the input part is attached
  std::unique_ptr<SetupNotifier> notifier_;
};

}  // namespace ondrel
