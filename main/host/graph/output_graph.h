#pragma once
// The output graph that carries the voice to the output, live and offline:
// the source node (voice, then the room stage in place), the recording
// mixer where takes are tapped, then the engine's main mixer (monitor
// volume) and the output. Also the re-application of the room and echo
// settings to the graph's room stage.

#include <memory>

#include "engine/room/room_fx.h"
#include "host/graph/recording_mixer.h"
#include "host/graph/source_node.h"
#include "host/graph/stream_format.h"

namespace ondrel {

class AudioEngine;
class Config;
class Sax;

struct GraphNodes {
  std::unique_ptr<SourceNode> source;      // voice plus room effects
  std::unique_ptr<RoomFX> room;            // the room stage the source runs
  std::unique_ptr<RecordingMixer> recMixer;  // takes are tapped on its output
};

// Creates the nodes for `format`, sets their room stage from `cfg`, and
// attaches them to `engine` (which must be stopped). Does not start it.
GraphNodes buildGraph(AudioEngine& engine, const Config& cfg, StreamFormat format, RenderFunction render);
// The same, rendering `sax` directly (offline renders). The voice must
// outlive the graph.
GraphNodes buildGraph(AudioEngine& engine, Sax& sax, const Config& cfg, StreamFormat format);

// The echo from echoTimeMs, echoFeedback, echoToneHz and echoMix.
void applyEcho(RoomFX& room, const Config& cfg);
// The room from the option reverb ("largeHall" when unset) and reverbWet.
void applyRoom(RoomFX& room, const Config& cfg);

}  // namespace ondrel
