/*
 * Assembles the graph's nodes, attaches them to an engine, and carries configuration values over
 * to the room stage. Both builders share one path, the Sax overload only wrapping the voice in a
 * render function. The caller owns the returned nodes.
 */
#include "host/graph/output_graph.h"

#include "engine/room/room_fx.h"
#include "engine/voice/sax.h"
#include "host/graph/audio_engine.h"
#include "settings/config.h"

namespace ondrel {

GraphNodes buildGraph(AudioEngine& engine, const Config& cfg, StreamFormat format, RenderFunction render) {
  GraphNodes nodes;
  nodes.room = std::make_unique<RoomFX>(format.sampleRate);
  applyEcho(*nodes.room, cfg);
  applyRoom(*nodes.room, cfg);
  // The source keeps a reference to the room, so the room must exist first. Moving GraphNodes
  // moves only the owning pointers, not the nodes themselves.
  nodes.source = std::make_unique<SourceNode>(std::move(render), *nodes.room);
  nodes.recMixer = std::make_unique<RecordingMixer>(format);
  engine.attach(*nodes.source, *nodes.recMixer);
  return nodes;
}

GraphNodes buildGraph(AudioEngine& engine, Sax& sax, const Config& cfg, StreamFormat format) {
  return buildGraph(engine, cfg, format, [&sax](int n, float* l, float* r) { sax.render(n, l, r); });
}

void applyEcho(RoomFX& room, const Config& cfg) {
  room.setEcho(cfg.get(ParamId::echoTimeMs), cfg.get(ParamId::echoFeedback), cfg.get(ParamId::echoToneHz),
               cfg.get(ParamId::echoMix));
}

void applyRoom(RoomFX& room, const Config& cfg) {
  const std::string preset = cfg.option("reverb").value_or("largeHall");
  room.setReverb(preset, cfg.get(ParamId::reverbWet));
}

}  // namespace ondrel
