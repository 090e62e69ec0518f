#pragma once
// The render-callback node at the head of the output graph: asks the voice
// for each block, then runs the room stage on it in place. A single-channel
// output gets the voice alone: the room stage needs two channels.

#include <functional>

#include "engine/rt/realtime.h"

namespace ondrel {

class RoomFX;

// Fills `frames` frames of the left and right buffers; `right` may be the
// same buffer as `left` (mono). Called on the render thread: it must neither
// allocate nor wait.
using RenderFunction = std::function<void(int frames, float* left, float* right)>;

class SourceNode {
 public:
  SourceNode(RenderFunction render, RoomFX& room) : render_(std::move(render)), room_(room) {}
  SourceNode(const SourceNode&) = delete;
  SourceNode& operator=(const SourceNode&) = delete;

  // Render thread. The first buffer is the left channel; the second, when
  // there is one, the right.
  void render(int frames, float* const* buffers, int bufferCount) noexcept ONDREL_NONBLOCKING;

 private:
  RenderFunction render_;
  RoomFX& room_;
};

}  // namespace ondrel
