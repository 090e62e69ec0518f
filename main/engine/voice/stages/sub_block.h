#pragma once
// The most samples the voice renders at one control-rate step, and so the
// longest run a stage of the output chain processes at once.

namespace ondrel {

inline constexpr int kMaxSubBlock = 16;

}  // namespace ondrel
