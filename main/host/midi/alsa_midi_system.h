#pragma once
// The MIDI service over the ALSA sequencer: USB and Bluetooth controllers
// appear as sequencer clients. Sources are the readable, subscribable ports
// of other clients; a source's device entity is its client. Set-up changes
// come from the system announce port; received events carry real-time stamps
// of our own queue, mapped onto the host clock, by which the audio host plays
// them a fixed time after they arrived. The read thread asks for real-time
// priority (realtime_priority.h) and says in one line when it reads without.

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

struct _snd_seq;
struct snd_midi_event;

namespace ondrel {

// What the sequencer tells of a port's client, for the transport.
struct AlsaPortFacts {
  bool kernelClient = false;
  int card = -1;                // the sound card of a kernel client, -1 none
  std::string cardLongName;     // e.g. "Lumaro PRO at usb-0000:00:14.0-2, full speed"
  std::string clientName;
  std::string portName;
  bool hardwarePort = false;    // the port says it is hardware
};

// Entity and driver owner of a source: a card's client is a device with the
// card as its owner; a user client that names Bluetooth or a network
// session is the bridge of such a device; every other client is a program's
// own port (no entity).
void describeAlsaSource(const AlsaPortFacts& facts, MidiSourceDesc& desc);

// "Lumaro PRO MIDI 1" stays as it is; a port name that does not repeat its
// client's name is prefixed with it.
std::string alsaDisplayName(const std::string& clientName, const std::string& portName);

class AlsaMidiSystem final : public MidiSystem {
 public:
  // Nothing, with the reason in `error`, when the sequencer does not open
  // (for example without /dev/snd/seq).
  static std::shared_ptr<AlsaMidiSystem> open(const std::string& clientName, std::string* error);
  ~AlsaMidiSystem() override;

  std::string_view backendName() const override { return "alsa"; }
  bool createClient(const std::string& name, SetupHandler onSetupChanged) override;
  bool createInputPort(const std::string& name, PacketHandler onPackets) override;
  bool createOutputPort(const std::string& name) override;
  std::vector<MidiSourceDesc> sources() override;
  std::vector<MidiEndpoint> entityDestinations(MidiEndpoint source) override;
  bool connectSource(MidiEndpoint source) override;
  bool disconnectSource(MidiEndpoint source) override;
  bool send(MidiEndpoint destination, std::span<const std::uint8_t> bytes) override;

 private:
  struct Port {
    int client = 0;
    int port = 0;
    std::int32_t id = 0;
    bool readable = false;
    bool writable = false;
    AlsaPortFacts facts;
  };

  explicit AlsaMidiSystem(_snd_seq* seq);
  std::vector<Port> scanLocked();
  const Port* findLocked(const std::vector<Port>& ports, MidiEndpoint endpoint) const;
  void readLoop();
  void onSetupSettled();

  _snd_seq* seq_;
  int clientId_ = -1;
  std::mutex mutex_;  // every call on seq_ except the reader's input
  int inPort_ = -1;
  int outPort_ = -1;
  int queue_ = -1;
  MidiTimeStamp queueStart_ = 0;
  snd_midi_event* encoder_ = nullptr;
  std::set<std::int32_t> wanted_;  // sources we keep subscribed, by id
  // Every source seen: a source whose port went away still has its
  // device's destinations, so Local Control can give the sound back.
  std::map<std::int32_t, AlsaPortFacts> seenSources_;
  SetupHandler onSetup_;
  PacketHandler onPackets_;
  std::unique_ptr<SetupNotifier> notifier_;
  int wakeFd_ = -1;
  std::thread reader_;
};

}  // namespace ondrel
