/*
 * Fills each block from the render function, or with silence when none is set, then runs the room
 * stage over it when there are two channels.
 */
#include "host/graph/source_node.h"

#include <algorithm>

#include "engine/room/room_fx.h"

namespace ondrel {

void SourceNode::render(int frames, float* const* buffers, int bufferCount) noexcept {
  if (frames <= 0 || bufferCount < 1) return;
  float* left = buffers[0];
  float* right = bufferCount >= 2 ? buffers[1] : buffers[0];
  if (render_) {
    render_(frames, left, right);
  } else {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
  }
  if (bufferCount >= 2) room_.process(frames, left, right);
}

}  // namespace ondrel
