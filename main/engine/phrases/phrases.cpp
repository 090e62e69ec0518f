/*
 * Turns lists of phrase entries into timed JSON events. The built-in phrases and the single-note
 * builder only assemble entries; phraseEvents walks them with a running time, shapes the breath of
 * each note and passes the messages to a writer that collects the array. The note still sounding
 * is carried from one entry to the next, because its note-off depends on whether a rest, a tongued
 * note or a slur follows.
 */
#include "engine/phrases/phrases.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/json_read.h"
#include "common/numbers.h"

namespace ondrel {
namespace {

// A held note longer than this is surely a mistake; the event list of a note
// grows by 100 entries a second, so an unbounded one would never finish.
constexpr double kMaxNoteSeconds = 600.0;

class PhraseWriter {
 public:
  void breath(double t, double v) {
    const double c = std::clamp(v, 0.0, 1.0);
    add(t, "cc", 2, saturateToInt(c * 127.0, 0, 127));
  }
  void noteOn(double t, std::int64_t note) { add(t, "on", note, 64); }
  void noteOff(double t, std::int64_t note) { add(t, "off", note, 0); }
  Json take() { return std::move(out_); }

 private:
  void add(double t, const char* type, std::int64_t a, std::int64_t b) {
    out_.push_back(Json{{"t", t}, {"type", type}, {"a", a}, {"b", b}});
  }
  Json out_ = Json::array();
};

// x is the elapsed fraction of the note. At level 1, swell starts at 0.55, peaks at 1 near x =
// 0.43 and returns to 0.55; dim falls from 1 to 0.15; climax rises from 0.78 to 1 at half way,
// then drops from x = 0.85 on towards 0.7. Any other name gets the flat curve.
double shaped(const std::string& shape, double x, double level) {
  constexpr double pi = std::numbers::pi;
  if (shape == "swell") return (0.55 + 0.45 * std::sin(pi * std::min(1.15 * x, 1.0))) * level;
  if (shape == "dim") return (1.0 - 0.85 * std::pow(x, 1.4)) * level;
  if (shape == "climax") {
    const double c = std::clamp(2.0 * x, 0.0, 1.0);
    double s = (0.78 + 0.22 * c * c * (3.0 - 2.0 * c)) * level;
    if (x > 0.85) s *= 1.0 - 2.0 * (x - 0.85);
    return s;
  }
  return (0.92 + 0.08 * std::sin(pi * x)) * level;  // "flat"
}

std::vector<PhraseEntry> table(std::initializer_list<PhraseEntry> rows) { return rows; }

}  // namespace

Json phraseEvents(const std::vector<PhraseEntry>& entries) {
  PhraseWriter w;
  double o = 0.3;
  bool holding = false;
  std::int64_t held = 0;
  for (const PhraseEntry& e : entries) {
    if (e.articulation == "r") {
      if (holding) {
        // The release runs inside the rest: breath falls from 0.35 to about 0.06 over 50 ms, while
        // the rest still moves the time on by its own duration only.
        for (double d : {0.0, 0.01, 0.02, 0.03, 0.04, 0.05}) w.breath(o + d, (1.0 - d / 0.06) * 0.35);
        w.noteOff(o + 0.05, held);
        holding = false;
      }
      o += e.duration;
      continue;
    }
    const bool tongued = e.articulation == "t";
    if (holding && tongued) {
      // The dip and the gap between note-off and note-on make a new attack; they push every later
      // event back by 25 ms.
      w.breath(o, 0.12);
      w.noteOff(o + 0.012, held);
      o += 0.025;
      w.noteOn(o, e.note);
    } else if (holding) {
      // The new note starts 2 ms before the old one ends, so the two overlap as a slur.
      w.noteOn(o, e.note);
      w.noteOff(o + 0.002, held);
    } else {
      w.noteOn(o, e.note);
    }
    if (e.duration > 0) {
      // Repeated addition, not multiplication: a 0.1 s note gets 11 messages.
      for (double g = 0; g < e.duration; g += 0.01) {
        const double x = g / e.duration;
        double s = shaped(e.shape, x, e.level);
        if (tongued) {
          // A 25 ms onset from 10 % with a brief accent.
          const double k = std::clamp(g / 0.025, 0.0, 1.0);
          // Smoothstep with a floor: at g = 0 the factor is 1.12 * 0.1 = 0.112, and from 25 ms on
          // only the decaying accent is left.
          s *= (1.0 + 0.12 * std::exp(-g / 0.06)) * std::max(k * k * (3.0 - 2.0 * k), 0.1);
        }
        w.breath(o + g, s);
      }
    }
    holding = true;
    held = e.note;
    o += e.duration;
  }
  if (holding) {
    w.breath(o, 0.0);
    w.noteOff(o + 0.02, held);
  }
  // The end of the phrase: renders last at least this long.
  w.breath(o + 2.5, 0.0);
  return w.take();
}

Json demoEvents() {
  return phraseEvents(table({
      {58, 0.55, 0.45, "t", "flat"},  {60, 0.3, 0.5, "l", "flat"},    {63, 0.3, 0.55, "l", "flat"},
      {65, 1.6, 0.7, "l", "swell"},   {0, 0.35, 0, "r", ""},          {67, 0.2, 0.6, "t", "flat"},
      {68, 0.2, 0.62, "l", "flat"},   {70, 0.2, 0.66, "l", "flat"},   {72, 1.3, 0.8, "l", "swell"},
      {70, 0.28, 0.7, "t", "flat"},   {67, 0.28, 0.66, "t", "flat"},  {65, 1.1, 0.6, "l", "dim"},
      {0, 0.4, 0, "r", ""},           {63, 0.22, 0.65, "t", "flat"},  {67, 0.22, 0.72, "l", "flat"},
      {70, 0.22, 0.8, "l", "flat"},   {75, 0.22, 0.86, "l", "flat"},  {77, 0.3, 0.9, "l", "flat"},
      {79, 0.3, 0.94, "l", "flat"},   {80, 1.9, 0.98, "l", "climax"}, {79, 0.2, 0.85, "l", "flat"},
      {75, 0.2, 0.8, "l", "flat"},    {72, 0.22, 0.74, "l", "flat"},  {70, 0.24, 0.7, "l", "flat"},
      {67, 0.4, 0.62, "l", "flat"},   {63, 2.6, 0.62, "l", "dim"},
  }));
}

Json balladEvents() {
  return phraseEvents(table({
      {63, 0.45, 0.5, "t", "flat"},
      {65, 0.45, 0.55, "l", "flat"},
      {67, 1.4, 0.7, "l", "swell"},
      {0, 0.25, 0, "r", ""},
      {70, 0.35, 0.65, "t", "flat"},
      {68, 0.35, 0.62, "l", "flat"},
      {67, 0.35, 0.6, "l", "flat"},
      {65, 0.35, 0.58, "l", "flat"},
      {63, 2.2, 0.6, "l", "dim"},
  }));
}

Json scaleEvents() {
  std::vector<PhraseEntry> entries;
  for (std::int64_t n = 49; n <= 79; n += 2) entries.push_back({n, 0.32, 0.65, "t", "flat"});
  entries.push_back({80, 1.2, 0.7, "l", "dim"});
  return phraseEvents(entries);
}

Json noteEvents(std::int64_t note, double breath, double seconds) {
  // NaN is tested first because std::max and std::clamp would hand it on; positive infinity ends
  // up at the upper limit.
  const double held = std::isnan(seconds) ? 0.1 : std::min(std::max(seconds, 0.1), kMaxNoteSeconds);
  const double level = std::isnan(breath) ? 0.05 : std::clamp(breath, 0.05, 1.0);
  return phraseEvents({{note, held, level, "t", "flat"}});
}

std::string noteName(std::int64_t n) {
  // The remainder of a negative number is negative or zero, so 12 is added before the second one:
  // -1 gives 11, the B.
  const std::int64_t pc = ((n % 12) + 12) % 12;
  return std::string(FLAT_NAMES[static_cast<std::size_t>(pc)]) + formatInt(n / 12 - 1);
}

}  // namespace ondrel
