#pragma once
// From recordings of one preset to the three dynamic layers of every note
// of a bank: each semitone is resampled from the nearest recording straight
// to the bank's rate and pitch, its loop rebuilt as a whole number of cycles,
// and its pp, mf and ff layers derived with zero-phase tilts and levels.

#include <array>
#include <string>
#include <vector>

#include "layer_tilt.h"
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
  std::size_t loopStart = 0, loopEnd = 0;
};

// The recordings of the zones that play at the highest velocity, one per
// sample (or stereo pair), sorted by pitch. Throws Sf2Error when a zone has no
// usable loop.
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
  double minLoopSeconds = 0.15;    // loops hold at least this much tone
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

NoteAudio buildNote(const Recording& rec, int midi, const LayerRecipe& recipe);

// Shifts every layer's level so the mean ff level of the bank is `ffMeanDb`.
void placeLevels(std::vector<NoteAudio>& notes, double ffMeanDb);

}  // namespace ondrel::sfbank
