// Making the live engine play without an instrument: built-in phrases through
// the scheduler, and panic.

#include "common/json_read.h"
#include "core/app_core.h"
#include "common/numbers.h"
#include "engine/phrases/phrases.h"
#include "engine/voice/controller_numbers.h"
#include "engine/voice/sax.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/breath.h"
#include "host/midi/midi_manager.h"
#include "host/scheduler/scheduler.h"
#include "settings/config.h"
#include "settings/options.h"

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
  const BreathSource breath = resolveBreathSource(cfg_->value("breathCC"), midi_->breathCCSeen());
  // Into the engine that receives input (the incoming one during a swap).
  host_->pushEvent(breath.zeroEvent());
  host_->pushEvent(Ev{0, EvKind::cc, kAllNotesOff, 0});
  // Whatever still bends the pitch or colours the tone goes back to rest, or
  // the next notes would play as far off as a bend left behind.
  host_->pushEvent(Ev{0, EvKind::bend, 0, kBendCentre});
  if (const int bite = saturateToInt(cfg_->value("biteCC"), -1, 127); bite >= 0) host_->pushEvent(Ev{0, EvKind::cc, bite, 0});
  if (!breath.pressure) host_->pushEvent(Ev{0, EvKind::pressure, 0, 0});  // overblow
  host_->pushEvent(Ev{0, EvKind::cc, kPortamentoSwitch, 0});
  // The function inputs that have an action (sharp, flat, octaves, growl,
  // vibrato...); one without falls through to other controllers.
  for (std::size_t k = 0; k < kFnInputControllers.size(); ++k) {
    if (cfg_->option(FN_INPUT_KEYS[k]).value_or("none") == "none") continue;
    host_->pushEvent(Ev{0, EvKind::cc, kFnInputControllers[k], 0});
  }
  if (const int custom = saturateToInt(cfg_->value("fnCustomCC"), -1, 127);
      custom >= 0 && cfg_->option("fnCustom").value_or("none") != "none") {
    host_->pushEvent(Ev{0, EvKind::cc, custom, 0});
  }
}

}  // namespace ondrel
