#pragma once
// Picks the MIDI service: the ALSA sequencer when it opens, else a running
// JACK server, else none (the program goes on without MIDI input). The
// environment variable ONDREL_MIDI_BACKEND (alsa, jack or none) forces one.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/midi/midi_system.h"

namespace ondrel {

class JackClient;

// A service without sources; every call has no effect.
class NullMidiSystem final : public MidiSystem {
 public:
  std::string_view backendName() const override { return "none"; }
  bool createClient(const std::string&, SetupHandler) override { return false; }
  bool createInputPort(const std::string&, PacketHandler) override { return false; }
  bool createOutputPort(const std::string&) override { return false; }
  std::vector<MidiSourceDesc> sources() override { return {}; }
  std::vector<MidiEndpoint> entityDestinations(MidiEndpoint) override { return {}; }
  bool connectSource(MidiEndpoint) override { return false; }
  bool disconnectSource(MidiEndpoint) override { return false; }
  bool send(MidiEndpoint, std::span<const std::uint8_t>) override { return false; }
};

// `forced`: "alsa", "jack" or "none"; without it, ONDREL_MIDI_BACKEND, else
// the first that opens. Problems are told on standard output ("! MIDI: ...").
// Never fails: the last resort is a NullMidiSystem.
std::shared_ptr<MidiSystem> openMidiSystem(const std::string& clientName,
                                           std::optional<std::string> forced = std::nullopt);

// The JACK client of a service over JACK, for the audio output to share
// (one client, one process cycle from MIDI to sound); null for the others.
std::shared_ptr<JackClient> jackClientOf(const std::shared_ptr<MidiSystem>& system);

}  // namespace ondrel
