/*
 * Turns a back-end choice into a running MIDI service. Without a forced choice ALSA is tried, then
 * JACK, and the first that opens is returned; a forced "alsa" or "jack" that fails goes straight
 * to the null service, not to the other one. The result is therefore never null, and jackClientOf
 * can later look inside it for a JACK client.
 */
#include "host/midi/midi_backend.h"

#include <cstdio>
#include <cstdlib>

#include "host/midi/alsa_midi_system.h"
#include "host/midi/jack_midi_system.h"

namespace ondrel {

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  // Flushed at once, since standard output is usually fully buffered when it goes to a pipe or a
  // file.
  std::fflush(stdout);
}

std::shared_ptr<MidiSystem> tryAlsa(const std::string& clientName) {
  std::string error;
  if (auto sys = AlsaMidiSystem::open(clientName, &error)) {
    say("MIDI through the ALSA sequencer");
    return sys;
  }
  say("! MIDI: the ALSA sequencer did not open: " + error);
  return nullptr;
}

std::shared_ptr<MidiSystem> tryJack(const std::string& clientName) {
  std::string error;
  if (auto sys = JackMidiSystem::open(clientName, &error)) {
    say("MIDI through JACK");
    return sys;
  }
  say("! MIDI: JACK did not open: " + error);
  return nullptr;
}

std::shared_ptr<MidiSystem> none() {
  say("! MIDI: no MIDI service; going on without MIDI input");
  return std::make_shared<NullMidiSystem>();
}

}  // namespace

std::shared_ptr<MidiSystem> openMidiSystem(const std::string& clientName, std::optional<std::string> forced) {
  if (!forced) {
    // The caller's choice wins over the variable, and an empty variable counts as unset.
    if (const char* env = std::getenv("ONDREL_MIDI_BACKEND"); env && *env) forced = env;
  }
  if (forced) {
    if (*forced == "alsa") {
      if (auto sys = tryAlsa(clientName)) return sys;
      return none();
    }
    if (*forced == "jack") {
      if (auto sys = tryJack(clientName)) return sys;
      return none();
    }
    if (*forced == "none") return std::make_shared<NullMidiSystem>();
    say("! MIDI: unknown back end \"" + *forced + "\" (alsa, jack or none); choosing by availability");
  }
  if (auto sys = tryAlsa(clientName)) return sys;
  if (auto sys = tryJack(clientName)) return sys;
  return none();
}

// The cast gives null for another back end and for a null system. The returned pointer shares
// ownership, so the client can outlive the service.
std::shared_ptr<JackClient> jackClientOf(const std::shared_ptr<MidiSystem>& system) {
  const auto jack = std::dynamic_pointer_cast<JackMidiSystem>(system);
  return jack ? jack->client() : nullptr;
}

}  // namespace ondrel
