#pragma once
// The MIDI service over JACK: sources are the MIDI output ports of other JACK
// clients, a source's device entity is its client, and its destinations are
// that client's MIDI input ports. The process callback only copies events
// between the ports and lock-free rings; a normal read thread drains the
// input ring and hands the packets on. Set-up changes come from JACK's
// registration callbacks.

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/midi/midi_system.h"
#include "host/midi/setup_notifier.h"

namespace ondrel {

class JackMidiSystem final : public MidiSystem {
 public:
  // Never starts a server (JACK_DEFAULT_SERVER picks which one). Nothing,
  // with the reason in `error`, when no server answers.
  static std::shared_ptr<JackMidiSystem> open(const std::string& clientName, std::string* error);
  ~JackMidiSystem() override;

  std::string_view backendName() const override { return "jack"; }
  bool createClient(const std::string& name, SetupHandler onSetupChanged) override;
  bool createInputPort(const std::string& name, PacketHandler onPackets) override;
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

  explicit JackMidiSystem(jack_client_t* client);
  // MIDI ports of other clients that are outputs (sources) or inputs.
  std::vector<PortName> listPorts(bool outputs);
  const PortName* find(const std::vector<PortName>& ports, MidiEndpoint endpoint) const;
  bool waitOutputDrained();
  bool waitCycles(int n);
  void readLoop();
  void onSetupSettled();
  void onNotice(jack_port_t* port);

  static int process(std::uint32_t frames, void* self);

  jack_client_t* client_;
  std::atomic<jack_port_t*> inPort_{nullptr};
  std::atomic<jack_port_t*> outPort_{nullptr};
  jack_ringbuffer_t* inRing_ = nullptr;   // process callback -> read thread
  jack_ringbuffer_t* outRing_ = nullptr;  // senders -> process callback
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<bool> closing_{false};
  std::atomic<bool> serverGone_{false};
  sem_t inputReady_;
  std::mutex mutex_;      // control calls; held while the client closes
  std::mutex sendMutex_;  // one sender at a time; the output port's single peer
  std::string outPeer_;   // the destination "out" is connected to
  std::set<std::int32_t> wanted_;  // sources kept connected, by id
  // The client of every source seen: a source whose port went away still
  // has its device's destinations, so Local Control can give the sound back.
  std::map<std::int32_t, std::string> sourceClients_;
  SetupHandler onSetup_;
  PacketHandler onPackets_;
  std::unique_ptr<SetupNotifier> notifier_;
  std::thread reader_;
  std::atomic<bool> readerStop_{false};
};

}  // namespace ondrel
