#pragma once
// The dynamic equalizer: four bands in series (the body, a mid band, the
// reed's buzz, an air shelf) whose gains follow the main voice's dynamics and
// the edge setting, re-designed every 64 samples.
// Render thread; the engine's constructor makes the first design.

#include <array>

#include "engine/dsp/band_design.h"
#include "engine/dsp/biquad.h"
#include "engine/rt/realtime.h"
#include "engine/voice/stages/sub_block.h"
#include "engine/voicing/voicing.h"

namespace ondrel {

struct DynamicEq {
  // The settings a design reads.
  struct Settings {
    double edge = 1;
    double bodyDb = 0;        // eq800
    double midHz = 1000;      // eqMidFreq
    double midDb = 0;         // eqMid
    double buzzDb = 0;        // eq4k5
    double airDb = 0;         // eqAir
  };
  // Two samples between bands keep each hand-over off the next recurrence.
  static constexpr int kSeriesLag = 2;

  Biquad body, mid, buzz, airShelf;
  // The bank's voicing (setVoicing); until then the voicing's defaults.
  double bodyHz = Voicing{}.bodyHz;
  double buzzHz = Voicing{}.buzzHz;
  double airHz = Voicing{}.airHz;
  double sr = 48000;
  double edgeHeard = 0;       // the edge with the dynamics' share, for the telemetry
  int sinceDesign = 0;        // samples since the last design
  // Each band's last design arguments (frequency, quality, gain): a band
  // whose arguments hold is not designed again.
  std::array<std::array<double, 3>, 4> designArgs{};
  bool designed = false;
  std::array<BandTrig, 4> trig{};  // each band's cos and sin, kept while its frequency holds

  void setVoicing(double newBodyHz, double newBuzzHz, double newAirHz, double sampleRate) noexcept {
    bodyHz = newBodyHz;
    buzzHz = newBuzzHz;
    airHz = newAirHz;
    sr = sampleRate;
  }

  // Control rate: counts a sub-block's samples; true when 64 have passed and
  // the bands are to follow the dynamics again.
  bool designDue(int m) noexcept {
    sinceDesign += m;
    if (sinceDesign <= 63) return false;
    sinceDesign = 0;
    return true;
  }

  // The bands for dynamics 0...2 (dynamic_eq.cpp).
  void design(double dynamics, const Settings& s) noexcept;

  // m samples in place, through the four bands. The bands run as one
  // pipeline, two filters to a vector, so their recurrences advance side by
  // side: a third of the cost of four passes.
  void process(double* x, int m) noexcept ONDREL_NONBLOCKING {
    processSeries4<kSeriesLag, kMaxSubBlock>(body, mid, buzz, airShelf, x, m);
  }

  // After a non-finite sample.
  void clear() noexcept {
    for (Biquad* f : {&body, &mid, &buzz, &airShelf}) f->clear();
    edgeHeard = 0;
  }
};

}  // namespace ondrel
