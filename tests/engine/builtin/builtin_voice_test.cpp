// The built-in "alto" and "tenor" sounds through the voice at its default
// settings with their own voicing, dry (no room): held notes keep their level
// and colour and match their neighbours, attacks come onto pitch without a
// chirp, first and tongued notes of every built-in phrase are on pitch from
// 80 ms after they start, and the demo sits at its level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/bank/bank.h"
#include "engine/events/event_list.h"
#include "engine/fft/real_fft.h"
#include "engine/phrases/phrases.h"
#include "engine/voice/sax.h"
#include "settings/config.h"
#include "support/bank_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
constexpr double kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

fs::path modDir(const std::string& id) { return testing::builtResources() / "mods" / id; }

std::shared_ptr<const Bank> voicedBank(const std::string& id) {
  std::ifstream in(modDir(id) / "manifest.json");
  return loadBank(modDir(id) / "bank", std::nullopt, Voicing(Json::parse(in)));
}

double noteHz(double midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// The voice's left output for `events`, in blocks as a host would ask.
std::vector<float> render(const std::shared_ptr<const Bank>& bank, const std::vector<Ev>& events, double seconds) {
  Sax sax(bank, std::make_shared<Config>(), kRate, static_cast<int>(events.size()) + 16);
  sax.reseed(7);
  for (const Ev& e : events) sax.events.push(e);
  std::vector<float> left(static_cast<std::size_t>(seconds * kRate)), right(left.size());
  for (std::size_t at = 0; at < left.size(); at += 256)
    sax.render(static_cast<int>(std::min<std::size_t>(256, left.size() - at)), left.data() + at, right.data() + at);
  return left;
}

// Peak-to-peak of y around the straight line through it (a slow drift is no pulse).
double aroundLine(const std::vector<double>& y) {
  const double n = static_cast<double>(y.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    double x = static_cast<double>(i);
    sx += x, sy += y[i], sxx += x * x, sxy += x * y[i];
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), base = (sy - slope * sx) / n;
  double lo = 1e300, hi = -1e300;
  for (std::size_t i = 0; i < y.size(); ++i) {
    double r = y[i] - (base + slope * static_cast<double>(i));
    lo = std::min(lo, r), hi = std::max(hi, r);
  }
  return hi - lo;
}

// How a held note's tone moves: level (dB) and spectral centroid (magnitude
// weighted, 50 Hz to 10 kHz) in 43 ms Hann windows every 10 ms; and its
// brightness, the centroid of its power spectrum over the same band.
struct HeldTone {
  double rippleDb = 0;  // level, peak to peak
  double swing = 0;     // centroid, ± fraction of its mean
  double meanDb = 0;
  double brightHz = 0;  // mean power-weighted centroid
};

HeldTone measureHeld(const std::vector<float>& x, double from, double to) {
  constexpr int len = 2048;
  RealFft fft(len);
  std::vector<float> frame(len), re(static_cast<std::size_t>(fft.bins())), im(re.size());
  std::vector<double> window(len);
  for (int i = 0; i < len; ++i) window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / len);
  const auto loBin = static_cast<std::size_t>(50.0 * len / kRate), hiBin = static_cast<std::size_t>(10000.0 * len / kRate);
  std::vector<double> level, centroid, bright;
  for (auto at = static_cast<std::size_t>(from * kRate); at + len <= static_cast<std::size_t>(to * kRate); at += 480) {
    double e = 0, weighted = 0, total = 0, powerWeighted = 0, power = 0;
    for (std::size_t i = 0; i < len; ++i) {
      frame[i] = static_cast<float>(window[i] * x[at + i]);
      e += static_cast<double>(frame[i]) * frame[i];
    }
    fft.forward(frame.data(), re.data(), im.data());
    for (std::size_t b = loBin; b <= hiBin; ++b) {
      const double a = std::hypot(re[b], im[b]), hz = static_cast<double>(b) * kRate / len;
      weighted += a * hz, total += a;
      powerWeighted += a * a * hz, power += a * a;
    }
    level.push_back(10 * std::log10(e / len * 8.0 / 3.0));
    centroid.push_back(weighted / total);
    bright.push_back(powerWeighted / power);
  }
  HeldTone t;
  for (double c : bright) t.brightHz += c / static_cast<double>(bright.size());
  t.rippleDb = aroundLine(level);
  double mean = 0;
  for (double c : centroid) mean += c / static_cast<double>(centroid.size());
  t.swing = aroundLine(centroid) / 2 / mean;
  for (double l : level) t.meanDb += l / static_cast<double>(level.size());
  return t;
}

// Pitch (Hz) near `hz` of x[at, at + len) by normalised autocorrelation,
// refined by a parabola.
double pitchNear(const std::vector<float>& x, std::size_t at, std::size_t len, double hz) {
  const double period = kRate / hz;
  const auto lo = static_cast<std::size_t>(period / 1.07), hi = static_cast<std::size_t>(period * 1.07) + 1;
  auto nacf = [&](std::size_t lag) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < len; ++i) {
      double a = x[at + i], b = x[at + i + lag];
      ab += a * b, aa += a * a, bb += b * b;
    }
    return ab / std::sqrt(aa * bb);
  };
  std::size_t best = lo;
  double bestC = nacf(lo);
  for (std::size_t lag = lo + 1; lag <= hi; ++lag)
    if (double c = nacf(lag); c > bestC) bestC = c, best = lag;
  double ym = nacf(best - 1), yp = nacf(best + 1), den = ym - 2 * bestC + yp;
  return kRate / (static_cast<double>(best) + (den < 0 ? std::clamp(0.5 * (ym - yp) / den, -0.5, 0.5) : 0.0));
}

// The pitch (cents from `hz`) of x every 2.5 ms from `on` for `seconds`:
// windows of 20 ms or three periods, each value the median of it and its two
// neighbours, so that no single stray window makes a step.
std::vector<double> pitchTrack(const std::vector<float>& x, std::size_t on, double hz, double seconds) {
  const auto len = static_cast<std::size_t>(std::max(0.02 * kRate, 3 * kRate / hz));
  const auto lag = static_cast<std::size_t>(kRate / hz * 1.07) + 2;
  std::vector<double> raw;
  for (std::size_t step = 0; step * 120 <= static_cast<std::size_t>(seconds * kRate); ++step) {
    const std::size_t centre = on + step * 120;
    if (centre < len / 2 || centre + len / 2 + lag >= x.size()) {
      raw.push_back(std::nan(""));
      continue;
    }
    raw.push_back(1200 * std::log2(pitchNear(x, centre - len / 2, len, hz) / hz));
  }
  std::vector<double> out(raw);
  for (std::size_t i = 1; i + 1 < raw.size(); ++i)
    out[i] = std::max(std::min(raw[i - 1], raw[i]), std::min(std::max(raw[i - 1], raw[i]), raw[i + 1]));
  return out;
}

// A phrase's notes: where each starts and ends, and whether it is slurred
// from the one before (a note on while another is held).
struct PhraseNote {
  int midi;
  std::size_t on, off;
  bool legato;
};

std::vector<PhraseNote> phraseNotes(const EventList& list) {
  std::vector<PhraseNote> notes;
  int held = 0;
  for (const Ev& e : list.events) {
    if (e.kind == EvKind::noteOn && e.b > 0) {
      if (!notes.empty() && notes.back().off == 0) notes.back().off = static_cast<std::size_t>(e.t);
      notes.push_back({static_cast<int>(e.a), static_cast<std::size_t>(e.t), 0, held > 0});
      ++held;
    } else if (e.kind == EvKind::noteOff || (e.kind == EvKind::noteOn && e.b == 0)) {
      held = std::max(0, held - 1);
      if (!notes.empty() && notes.back().midi == e.a && notes.back().off == 0) notes.back().off = static_cast<std::size_t>(e.t);
    }
  }
  return notes;
}

// The largest |cents| of a note from `from` to `to` seconds after it starts
// (or to its end).
double worstCents(const std::vector<float>& x, const PhraseNote& n, double from, double to) {
  const double hz = noteHz(n.midi);
  const std::size_t window = static_cast<std::size_t>(0.04 * kRate), lag = static_cast<std::size_t>(kRate / hz * 1.07) + 2;
  double worst = 0;
  const std::size_t end = std::min({n.off, x.size(), n.on + static_cast<std::size_t>(to * kRate)});
  for (std::size_t at = n.on + static_cast<std::size_t>(from * kRate); at + window + lag < end; at += 240)
    worst = std::max(worst, std::abs(1200 * std::log2(pitchNear(x, at, window, hz) / hz)));
  return worst;
}

struct Mod {
  const char* id;
};
void PrintTo(const Mod& m, std::ostream* os) { *os << m.id; }

class BuiltinVoice : public ::testing::TestWithParam<Mod> {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "seconds of rendering through code the plain build runs the same";
#endif
    if (!fs::exists(modDir(GetParam().id) / "bank" / "bank.json"))
      GTEST_SKIP() << "the built-in sound is made by the default build";
    bank = voicedBank(GetParam().id);
  }
  std::shared_ptr<const Bank> bank;
};

// A held note must not pulse: what is left of the recording's vibrato in a
// loop, through the exciter and the equaliser's boosts, would be tremolo.
TEST_P(BuiltinVoice, HeldNotesKeepTheirLevelAndColour) {
  double worstRipple = 0, worstSwing = 0;
  for (int midi : {49, 56, 60, 66, 72, 79}) {
    if (midi > bank->highMidi()) continue;
    for (double breath : {0.4, 0.7, 1.0}) {
      const std::vector<Ev> events = {Ev{0, EvKind::cc, 2, std::lround(breath * 127)}, Ev{64, EvKind::noteOn, midi, 64}};
      const HeldTone t = measureHeld(render(bank, events, 5.5), 1.5, 5.5);
      EXPECT_LE(t.rippleDb, 1.0) << "MIDI " << midi << " breath " << breath << ": level ripple in dB";
      EXPECT_LE(t.swing, 0.055) << "MIDI " << midi << " breath " << breath << ": centroid swing";
      EXPECT_GT(t.meanDb, -60) << "MIDI " << midi << " breath " << breath << " is silent";
      worstRipple = std::max(worstRipple, t.rippleDb), worstSwing = std::max(worstSwing, t.swing);
    }
  }
  std::cout << GetParam().id << ": worst held level ripple " << worstRipple << " dB, centroid swing ±"
            << 100 * worstSwing << " %\n";
}

// The movement the voice adds by itself (breath noise, humanising), through
// the same voicing, on a bank whose loops are perfectly steady.
TEST_P(BuiltinVoice, TheVoiceAloneAddsLittleMovement) {
  std::ifstream in(modDir(GetParam().id) / "manifest.json");
  const Voicing voicing(Json::parse(in));
  testing::BankSpec steadyTone;
  steadyTone.lowMidi = 60;
  steadyTone.noteCount = 1;
  steadyTone.levelDb = {-34, -30, -26};
  steadyTone.harmonics.clear();
  for (int h = 1; h <= 30; ++h) steadyTone.harmonics.push_back(1.0 / h);
  testing::TempDir dir;
  const auto steady = loadBank(testing::writeBank(dir / "bank", steadyTone), std::nullopt, voicing);
  double worstRipple = 0, worstSwing = 0;
  for (double breath : {0.4, 0.7, 1.0}) {
    const std::vector<Ev> events = {Ev{0, EvKind::cc, 2, std::lround(breath * 127)}, Ev{64, EvKind::noteOn, 60, 64}};
    const HeldTone t = measureHeld(render(steady, events, 5.5), 1.5, 5.5);
    EXPECT_LE(t.rippleDb, 0.5) << "breath " << breath;
    EXPECT_LE(t.swing, 0.025) << "breath " << breath;
    worstRipple = std::max(worstRipple, t.rippleDb), worstSwing = std::max(worstSwing, t.swing);
  }
  std::cout << GetParam().id << " voicing on a steady bank: level ripple " << worstRipple << " dB, centroid swing ±"
            << 100 * worstSwing << " %\n";
}

// First and tongued notes keep their recorded onset, then sit on pitch.
TEST_P(BuiltinVoice, PhraseAttacksAreOnPitchFrom80Ms) {
  struct Named {
    const char* name;
    Json events;
  };
  const std::vector<Named> phrases = {{"demo", demoEvents()},
                                      {"ballad", balladEvents()},
                                      {"scale", scaleEvents()},
                                      {"note", noteEvents(60, 0.7, 1.0)}};
  for (const Named& p : phrases) {
    const EventList list = toEvents(p.events, kRate);
    const std::vector<float> x = render(bank, list.events, list.seconds);
    double worstTongued = 0, worstLegato = 0;
    for (const PhraseNote& n : phraseNotes(list)) {
      if (n.midi < bank->lowMidi() || n.midi > bank->highMidi()) continue;
      // The attack and its landing in the loop; the loop's own pitch is the
      // bank test's.
      const double cents = worstCents(x, n, 0.08, n.legato ? 10.0 : 0.5);
      if (n.legato) {
        worstLegato = std::max(worstLegato, cents);
      } else {
        EXPECT_LE(cents, 5.0) << p.name << ": MIDI " << n.midi << " at " << static_cast<double>(n.on) / kRate << " s";
        worstTongued = std::max(worstTongued, cents);
      }
    }
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::abs(v));
    const double peakDb = 20 * std::log10(peak);
    // The built-in sounds are leveled for the demo to peak a little below full scale.
    if (std::string(p.name) == "demo" && std::string(GetParam().id) == "alto") {
      EXPECT_GE(peakDb, -6.0);
      EXPECT_LE(peakDb, -1.0);
    }
    std::cout << GetParam().id << " " << p.name << ": worst tongued " << worstTongued << " cents, legato "
              << worstLegato << " cents, peak " << peakDb << " dBFS\n";
  }
}

// Neighbouring notes sound alike. Each source recording serves about two
// semitones, and where one hands over to the next a held note's brightness
// (the centroid of its power spectrum) and level must not jump. At full
// breath a held note runs into the output limiter, whose gain follows the
// tone's peaks rather than its level: there only the brightness is bound.
TEST_P(BuiltinVoice, NeighbouringNotesMatchInBrightnessAndLevel) {
  for (double breath : {0.4, 0.7, 1.0}) {
    double worstBright = 0, worstLevel = 0;
    HeldTone before;
    for (int midi = bank->lowMidi(); midi <= bank->highMidi(); ++midi) {
      const std::vector<Ev> events = {Ev{0, EvKind::cc, 2, std::lround(breath * 127)}, Ev{64, EvKind::noteOn, midi, 64}};
      const HeldTone t = measureHeld(render(bank, events, 3.0), 1.5, 3.0);
      if (midi > bank->lowMidi()) {
        const double bright = t.brightHz / before.brightHz - 1, level = t.meanDb - before.meanDb;
        EXPECT_LE(std::abs(bright), 0.15) << "MIDI " << midi - 1 << " to " << midi << " at breath " << breath;
        if (breath < 1) {
          EXPECT_LE(std::abs(level), 1.5) << "MIDI " << midi - 1 << " to " << midi << " at breath " << breath;
        }
        if (std::abs(bright) > std::abs(worstBright)) worstBright = bright;
        if (std::abs(level) > std::abs(worstLevel)) worstLevel = level;
      }
      before = t;
    }
    std::cout << GetParam().id << " breath " << breath << ": worst brightness step " << 100 * worstBright
              << " %, level step " << worstLevel << " dB\n";
  }
}

// A note's attack keeps its scoop, then eases onto the note's pitch: from 40
// to 120 ms after the note starts the pitch moves at most 3 cents in 2.5 ms
// (no chirp), and from 80 ms it is within 5 cents of where the held note
// settles (at full breath the voice holds a note a little sharp).
TEST_P(BuiltinVoice, AttacksComeOntoPitchWithoutAChirp) {
  double worstStep = 0, worstOff = 0;
  for (double breath : {0.4, 0.7, 1.0}) {
    for (int midi = bank->lowMidi(); midi <= bank->highMidi(); ++midi) {
      const std::vector<Ev> events = {Ev{0, EvKind::cc, 2, std::lround(breath * 127)}, Ev{64, EvKind::noteOn, midi, 64}};
      const std::vector<float> x = render(bank, events, 0.7);
      const double hz = noteHz(midi);
      const std::vector<double> cents = pitchTrack(x, 64, hz, 0.12);
      double step = 0;
      for (std::size_t i = 17; i < cents.size(); ++i) step = std::max(step, std::abs(cents[i] - cents[i - 1]));  // 40 ms on
      EXPECT_LE(step, 3.0) << "MIDI " << midi << " breath " << breath << ": cents in 2.5 ms";
      std::vector<double> settled;
      for (double t = 0.35; t < 0.55; t += 0.02)
        settled.push_back(1200 * std::log2(pitchNear(x, 64 + static_cast<std::size_t>(t * kRate), 1920, hz) / hz));
      std::sort(settled.begin(), settled.end());
      const double held = settled[settled.size() / 2];
      double off = 0;
      for (double t = 0.08; t < 0.3; t += 0.005)
        off = std::max(off, std::abs(1200 * std::log2(pitchNear(x, 64 + static_cast<std::size_t>(t * kRate), 1920, hz) / hz) - held));
      EXPECT_LE(off, 5.0) << "MIDI " << midi << " breath " << breath << ": cents off from 80 ms";
      worstStep = std::max(worstStep, step), worstOff = std::max(worstOff, off);
    }
  }
  std::cout << GetParam().id << ": steepest attack pitch step from 40 to 120 ms " << worstStep
            << " cents in 2.5 ms, worst from 80 ms " << worstOff << " cents\n";
}

INSTANTIATE_TEST_SUITE_P(Mods, BuiltinVoice, ::testing::Values(Mod{"alto"}, Mod{"tenor"}),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace ondrel
