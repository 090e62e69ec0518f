#pragma once
// The built-in phrases as engine events, and a bank that covers their notes,
// for the tests that render whole phrases.

#include <string>
#include <vector>

#include "engine/events/event_list.h"
#include "engine/phrases/phrases.h"
#include "support/bank_builder.h"

namespace ondrel::testing {

struct NamedPhrase {
  std::string name;
  EventList list;  // at 48 kHz
};

inline std::vector<NamedPhrase> builtInPhrases() {
  return {{"demo", toEvents(demoEvents(), 48000)},
          {"ballad", toEvents(balladEvents(), 48000)},
          {"scale", toEvents(scaleEvents(), 48000)},
          {"note", toEvents(noteEvents(60, 0.7, 1.0), 48000)}};
}

// Notes 46...85 with vibrato and noise clips: every phrase note has its own
// recording. The levels put the demo's loudest moment near -6 dBFS at the
// default settings, where the built-in banks are leveled.
inline BankSpec phraseBankSpec() {
  BankSpec s;
  s.lowMidi = 46;
  s.noteCount = 40;
  s.levelDb = {-34, -30, -26};
  s.attackCross = {0, 40, 80, 120, 160, 200, 240, 280, 320, 360};
  return s;
}

}  // namespace ondrel::testing
