#pragma once
// The MIDI controller numbers and values the voice reads, and that the
// controller sends into it (panic, the live state of a swap): one list for
// both. Constants: any thread.

#include <array>

namespace ondrel {

// Controllers of the MIDI standard.
inline constexpr int kPortamentoTime = 5;
inline constexpr int kPortamentoSwitch = 65;
inline constexpr int kAllSoundOff = 120;
inline constexpr int kAllNotesOff = 123;  // also what the instrument sends when the player inhales through it
inline constexpr int kBendCentre = 8192;  // of the 14-bit pitch bend

// The controllers a breath is taken from when breathCC is -1 (detect):
// breath (2), expression (11) and 74.
constexpr bool isBreathController(int number) noexcept { return number == 2 || number == 11 || number == 74; }

// A controller number that stands for channel pressure: the breathCC value
// that takes the breath from it, and the overblow function input's.
inline constexpr int kChannelPressure = 128;
inline constexpr int kBreathAsPressure = kChannelPressure;  // breathCC value: channel pressure instead of a controller

// The function inputs' controllers in the order of FN_INPUT_IDS: the three
// keys, elevation and roll; then channel pressure (overblow) and the
// fnCustomCC controller, which the settings set.
inline constexpr std::array<int, 5> kFnInputControllers = {80, 81, 82, 110, 111};
inline constexpr int kOverblowFnInput = 5;  // its index in FN_INPUT_IDS
inline constexpr int kCustomFnInput = 6;

}  // namespace ondrel
