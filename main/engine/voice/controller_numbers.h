#pragma once
// Controller numbers the voice reads in more than one place: the breath
// setting that stands for channel pressure, and the portamento switch.
// Constants: any thread.

namespace ondrel {

inline constexpr int kBreathAsPressure = 128;  // breathCC value: channel pressure instead of a controller
inline constexpr int kPortamentoSwitch = 65;

}  // namespace ondrel
