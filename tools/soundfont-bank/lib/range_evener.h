#pragma once
// Evens a bank across its range. Every note is resampled from the nearest of
// a few recordings, and neighbouring recordings differ in level and colour as
// a player's takes do: where one recording hands over to the next, the
// brightness and the level of the instrument jump. Each note's long-term
// spectral envelope (the strength of its harmonics, read at fixed
// frequencies) and its level are measured on its loop; at every frequency,
// and for the level, a smooth curve is drawn through the notes over the
// range; each note then gets the gentle equalisation and the level that
// bring it onto those curves. The equalisation is applied with the layers'
// own zero-phase filters, so attack and loop change alike and stay aligned.
// Offline work of the converter.

#include <span>
#include <vector>

namespace ondrel::sfbank {

// The long-term colour of one note's loop.
struct ToneColour {
  double f0 = 0;
  double levelDb = 0;              // RMS
  double binHz = 0;
  std::vector<double> power;       // mean power spectrum over Hann windows of 2048 samples
};

// `loop`: a ring of whole cycles of a note of fundamental f0.
ToneColour measureColour(std::span<const float> loop, double f0, double sampleRate);

// A gain in dB over frequency: points on a logarithmic grid, joined by
// straight lines (in dB over octaves) and held beyond the ends.
struct SpectralGain {
  std::vector<double> hz, db;
  double at(double f) const;
  bool flat() const;
};

// Power-weighted spectral centroid from 50 Hz to 10 kHz, with `gain` applied.
double centroidHz(const ToneColour& colour, const SpectralGain& gain = {});

// The broad spectral envelope in dB at each frequency of `hz`: the mean power
// of the harmonics (each with the noise within half a harmonic of it) within
// a window `widthOctaves` wide about it, so that it follows the balance of
// the spectrum rather than where each harmonic falls. Where the window holds
// no harmonic there is no value (NaN).
std::vector<double> envelopeDb(const ToneColour& colour, std::span<const double> hz, double widthOctaves);

// A smooth curve through values of consecutive notes: at each note a straight
// line fitted to the notes within `reach` of it (tricube weights; near the
// ends of the range as many notes as in its middle), refitted
// `robustPasses` times giving notes far off the curve less weight, so that
// one odd recording is brought to its neighbours rather than bending the
// curve towards itself. Values that are NaN take no part; the curve still
// has a value at them.
std::vector<double> smoothAcrossRange(std::span<const double> values, double reach, int robustPasses);

struct EveningRecipe {
  double reachNotes = 7;
  int robustPasses = 2;
  double lowHz = 62.5, highHz = 12000;  // the envelopes are compared over this span ...
  int pointsPerOctave = 6;              // ... at these points
  double envelopeOctaves = 1;           // each envelope's window
  double smoothOctaves = 1.0 / 3;       // corrections are smoothed over about this width
  double limitDb = 12;                  // and held within ±limitDb
};

// What brings one note onto the curves.
struct NoteEvening {
  SpectralGain gain;
  double levelDb = 0;     // the level the note's loop is to have
  double centroidHz = 0;  // as measured
  double evenedHz = 0;    // once evened
};

std::vector<NoteEvening> evenRange(std::span<const ToneColour> notes, const EveningRecipe& recipe);

}  // namespace ondrel::sfbank
