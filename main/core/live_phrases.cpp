// Making the live engine play without an instrument: built-in phrases through
// the scheduler, and panic.

#include "common/json_read.h"
#include "core/app_core.h"
#include "common/numbers.h"
#include "engine/phrases/phrases.h"
#include "engine/voice/sax.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/breath.h"
#include "host/midi/midi_manager.h"
#include "host/scheduler/scheduler.h"
#include "settings/config.h"

namespace ondrel {

void AppCore::play(const Json& body) {
  const std::string phrase = memberString(body, "phrase").value_or("demo");
  Json events;
  if (phrase == "scale") {
    events = scaleEvents();
  } else if (phrase == "ballad") {
    events = balladEvents();
  } else if (phrase == "note") {
    // Saturating: 1e300 is a far-off note, not undefined behaviour.
    const std::int64_t note = saturateToInt64(memberNumber(body, "note").value_or(67));
    events = noteEvents(note, memberNumber(body, "breath").value_or(0.7), memberNumber(body, "seconds").value_or(2.0));
  } else {
    events = demoEvents();
  }
  try {
    scheduler().play(events);
  } catch (const std::exception&) {
    // The built-in phrases always time; nothing to report.
  }
}

void AppCore::panic() {
  scheduler().cancel();
  // Breath zero as the breath watchdog makes it: on the controller really in
  // use, so the voice takes it as breath.
  const Ev breathZero = resolveBreathSource(cfg_->value("breathCC"), midi_->breathCCSeen()).zeroEvent();
  // Into the engine that receives input (the incoming one during a swap).
  host_->pushEvent(breathZero);
  host_->pushEvent(Ev{0, EvKind::cc, 123, 0});
}

}  // namespace ondrel
