#pragma once
// What tests reach of an AudioHost beyond its face: the output graph, the
// audio engine running it, the engine holder and the engines themselves.

#include <memory>

#include "engine/voice/sax.h"
#include "host/audio_host/audio_host.h"
#include "host/engine_holder/sax_host.h"

namespace ondrel {

struct AudioHostTestAccess {
  static GraphNodes* nodes(AudioHost& h) { return h.nodes(); }
  static AudioEngine& engine(AudioHost& h) { return h.engine(); }
  static SaxHost* holder(const AudioHost& h) { return h.holder(); }
  // The engine being heard and the one receiving input; null before start.
  static std::shared_ptr<Sax> live(const AudioHost& h) { return h.holder() ? h.holder()->playing() : nullptr; }
  static std::shared_ptr<Sax> input(const AudioHost& h) { return h.holder() ? h.holder()->sax() : nullptr; }
};

}  // namespace ondrel
