#pragma once
// From recordings of one preset to the three dynamic layers of every note
// of a bank: each semitone is resampled from the nearest recording straight
// to the bank's rate and pitch, its loop rebuilt as a whole number of cycles
// and its attack eased onto the note's pitch (the note's tone), and its pp,
// mf and ff layers derived with zero-phase tilts and levels.

#include <array>
#include <string>
#include <vector>

#include "attack_pitch.h"
#include "layer_tilt.h"
#include "range_evener.h"
#include "sf2_reader.h"

namespace ondrel::sfbank {

// One mono recording of the preset (a stereo pair mixed down).
struct Recording {
  std::string name;
  std::vector<float> points;
  double sampleRate = 0;
  double sf2Pitch = 0;   // as the SoundFont tunes it (fractional MIDI note)
  double pitch = 0;      // as measured over the loop (fractional MIDI note)
  double period = 0;     // measured, in the recording's samples
  std::size_t loopStart = 0, loopEnd = 0;  // as the SoundFont loops it

  // The loop chosen for the bank (chooseLoop): `loopCycles` whole cycles from
  // `joinStart`, lasting `loopSpan` samples, where the tone before the loop's
  // start and the tone before its end match best (`joinMatch`, 1 = alike).
  std::size_t joinStart = 0;
  int loopCycles = 0;
  double loopSpan = 0;
  double joinMatch = 0;
};

// Chooses where a recording is looped: among whole numbers of cycles ending
// near the SoundFont's loop end and lasting minSeconds to maxSeconds, starting
// no earlier than a quarter second after the tone begins, the one whose end
// runs into its start most alike (upper harmonics weighed most, so that the
// loop's crossfade joins two nearly equal stretches), longer loops preferred
// where the joins are close.
void chooseLoop(Recording& rec, double minSeconds, double maxSeconds);

// The recordings of the zones that play at the highest velocity, one per
// sample (or stereo pair), sorted by pitch, each with its loop chosen.
// Throws Sf2Error when a zone has no usable loop.
std::vector<Recording> loadRecordings(const SoundFont& sf, int bank, int program);

// The recording whose measured pitch is nearest to `midi` (ties: the lower).
const Recording& nearestRecording(const std::vector<Recording>& recs, int midi);

// How layers are derived; index 0 pp, 1 mf, 2 ff.
struct LayerRecipe {
  double sampleRate = 48000;
  std::array<TiltSpec, 3> tilts{};
  std::array<double, 3> stepDb{};  // level step of each layer before measuring
  double storedRms = 0.1;          // every layer's loop is stored at this RMS
  double firMs = 16;               // half-length of the tilt filters
  double tailMs = 20;              // crossfade of the attack into its loop
  double attackKeepMs = 100;       // of each attack as recorded, its pitch eased
  double attackFadeMs = 20;        // then into the loop, at the recording's level
  double attackSettleMs = 100;     // then to the loop's level
  double maxCrossfadeMs = 80;      // of a loop's end into its start
  PitchEase pitchEase;             // how the attack comes onto the note's pitch
};

struct LayerAudio {
  std::vector<float> attack;
  std::vector<float> loop;
  int attackXfade = 0;
  int loopPosAtXfade = 0;
  double levelDb = 0;  // measured level of the layer (before the bank's offset)
  bool attackOk = true;
  std::vector<int> attackCross;
};

struct NoteAudio {
  int midi = 0;
  std::string source;      // the recording it was made from
  double shiftCents = 0;   // how far that recording was moved
  int cycles = 0;          // whole cycles in the loop
  std::array<LayerAudio, 3> layers;
};

// A note's tone before its layers are derived: an attack that lands in the
// loop, on the note's pitch, and ends with loop[0, tail).
struct NoteTone {
  int midi = 0;
  std::string source;
  double shiftCents = 0;
  int cycles = 0;
  std::vector<float> attack;
  std::vector<float> loop;
  std::size_t tail = 0;
  double landsMs = 0;  // where the attack starts crossfading into the loop
};

NoteTone buildTone(const Recording& rec, int midi, const LayerRecipe& recipe);

// The three layers of a tone, each filtered with its layer's tilt and with
// `evening` (an equalisation common to the note's layers): the mf layer at
// `levelDb` less its level step, the others stepping from it as their tilts
// step the tone's own level.
NoteAudio deriveLayers(const NoteTone& tone, const LayerRecipe& recipe, const SpectralGain& evening, double levelDb);

// A note on its own: its tone's layers at the recording's level and colour.
NoteAudio buildNote(const Recording& rec, int midi, const LayerRecipe& recipe);

// Shifts every layer's level so the mean ff level of the bank is `ffMeanDb`.
void placeLevels(std::vector<NoteAudio>& notes, double ffMeanDb);

}  // namespace ondrel::sfbank
