#include "note_builder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>
#include <tuple>

#include "audio_math.h"
#include "common/numbers.h"
#include "loop_builder.h"
#include "resampler.h"
#include "steady_cycles.h"
#include "steady_harmonics.h"
#include "steady_spectrum.h"

namespace ondrel::sfbank {

std::vector<Recording> loadRecordings(const SoundFont& sf, int bank, int program) {
  std::vector<Sf2Zone> zones = sf.presetZones(bank, program);
  int topVel = 0;
  for (const Sf2Zone& z : zones) topVel = std::max(topVel, z.velHi);

  // Zones of one key range and root are one recording (a stereo pair).
  std::map<std::tuple<int, int, int>, std::vector<const Sf2Zone*>> groups;
  for (const Sf2Zone& z : zones)
    if (z.velHi == topVel) groups[{z.keyLo, z.keyHi, z.rootKey}].push_back(&z);

  std::map<int, bool> seen;  // a sample used by several zones counts once
  std::vector<Recording> recs;
  for (const auto& [key, members] : groups) {
    const Sf2Zone& first = *members.front();
    if (seen[first.sampleIndex]) continue;
    std::vector<float> mix;
    int used = 0;
    for (const Sf2Zone* z : members) {
      seen[z->sampleIndex] = true;
      if (z->sampleRate != first.sampleRate) continue;
      std::vector<float> pts = sf.readPoints(*z);
      double gain = std::pow(10.0, -z->attenuationDb / 20.0);
      if (mix.empty()) mix.assign(pts.size(), 0.0f);
      std::size_t n = std::min(mix.size(), pts.size());
      mix.resize(n);
      for (std::size_t i = 0; i < n; ++i) mix[i] += static_cast<float>(pts[i] * gain);
      ++used;
    }
    for (float& v : mix) v /= static_cast<float>(used);

    Recording r;
    r.name = first.sampleName;
    if (auto paren = r.name.find('('); paren != std::string::npos) r.name.erase(paren);
    r.sampleRate = first.sampleRate;
    r.sf2Pitch = first.recordedPitch();
    if (first.sampleModes == 0 || first.loopStart < first.start || first.loopEnd <= first.loopStart ||
        first.loopEnd > first.end)
      throw Sf2Error("sample \"" + first.sampleName + "\" has no usable loop");
    r.loopStart = static_cast<std::size_t>(first.loopStart - first.start);
    r.loopEnd = std::min(static_cast<std::size_t>(first.loopEnd - first.start), mix.size());
    double guess = r.sampleRate / midiToHz(r.sf2Pitch);
    if (r.loopEnd <= r.loopStart || static_cast<double>(r.loopEnd - r.loopStart) < 6 * guess)
      throw Sf2Error("sample \"" + first.sampleName + "\" has a loop shorter than six cycles");
    r.points = std::move(mix);
    r.period = measurePeriod(r.points, r.loopStart, r.loopEnd - r.loopStart, guess);
    r.pitch = 69.0 + 12.0 * std::log2(r.sampleRate / r.period / 440.0);
    if (std::abs(r.pitch - r.sf2Pitch) > 0.5)
      throw Sf2Error("sample \"" + first.sampleName + "\" does not sound at the pitch its zone gives");
    chooseLoop(r, 0.2, 0.6);
    recs.push_back(std::move(r));
  }
  if (recs.empty()) throw Sf2Error("the preset has no recordings");
  std::sort(recs.begin(), recs.end(), [](const Recording& a, const Recording& b) { return a.pitch < b.pitch; });
  return recs;
}

void chooseLoop(Recording& r, double minSeconds, double maxSeconds) {
  const double p = r.period, sr = r.sampleRate;
  const std::size_t size = r.points.size();
  // Matching may lengthen a loop by half a period, and following its cycles
  // later needs a period of recording past it.
  const double end = std::min(static_cast<double>(r.loopEnd), static_cast<double>(size) - 1.6 * p - 4);
  const std::size_t window = static_cast<std::size_t>(std::lround(0.04 * sr));
  const double loopLevel = rms(std::span<const float>(r.points).subspan(r.loopStart, r.loopEnd - r.loopStart));
  std::ptrdiff_t onset = firstReach(r.points, static_cast<std::size_t>(std::lround(0.0025 * sr)), loopLevel * 0.1);
  const double earliest = std::max({static_cast<double>(std::max<std::ptrdiff_t>(onset, 0)) + 0.25 * sr,
                                    static_cast<double>(window) + 8 * p});

  // Upper harmonics decide how well two stretches of a tone blend.
  std::vector<float> edge(size, 0.0f);
  for (std::size_t i = 1; i + 1 < size; ++i) edge[i] = r.points[i + 1] - 2 * r.points[i] + r.points[i - 1];

  const int kMin = static_cast<int>(std::ceil(minSeconds * sr / p));
  const int kMax = static_cast<int>(std::floor(std::min(maxSeconds * sr, end - earliest) / p));
  double best = -3;
  for (int k = kMin; k <= kMax; ++k) {
    std::size_t at = static_cast<std::size_t>(std::lround(end - k * p));
    double span = matchingLag(r.points, at, window, k * p, p);
    std::size_t back = static_cast<std::size_t>(std::lround(span));
    if (static_cast<double>(at) + span + p + 2 > static_cast<double>(size)) continue;
    double match = correlation(std::span<const float>(edge).subspan(at - window, window),
                               std::span<const float>(edge).subspan(at + back - window, window));
    // A tone's colour drifts a little even when its pitch and level hold; a
    // loop repeats that drift at its own rate, so a longer loop hides it
    // better and wins over a shorter one that joins only slightly better.
    double score = match - 0.1 * (1.0 - span / (maxSeconds * sr));
    if (score > best) best = score, r.joinStart = at, r.loopCycles = k, r.loopSpan = span, r.joinMatch = match;
  }
  if (r.loopCycles == 0)
    throw Sf2Error("sample \"" + r.name + "\" is too short for a loop of " + formatFixed(minSeconds, 2) + " s");
}

const Recording& nearestRecording(const std::vector<Recording>& recs, int midi) {
  if (recs.empty()) throw std::invalid_argument("no recordings");
  const Recording* best = &recs.front();
  for (const Recording& r : recs)
    if (std::abs(r.pitch - midi) < std::abs(best->pitch - midi)) best = &r;
  return *best;
}

NoteTone buildTone(const Recording& rec, int midi, const LayerRecipe& recipe) {
  const double sr = recipe.sampleRate;
  auto ms = [&](double t) { return static_cast<std::size_t>(std::lround(t / 1000.0 * sr)); };
  NoteTone note;
  note.midi = midi;
  note.source = rec.name;
  note.shiftCents = (midi - rec.pitch) * 100.0;

  // The recording's loop holds k whole cycles in loopSpan samples; at the
  // note's pitch they take N samples, rounded to whole samples, so resampling
  // by N / loopSpan brings it to the note and lets the tone meet itself in
  // phase across the loop's crossfade. The loop's mean pitch is the note's.
  double targetPeriod = sr / midiToHz(midi);
  const int k = rec.loopCycles;
  if (k < 1 || !(rec.loopSpan > 0)) throw std::invalid_argument(rec.name + ": no loop chosen");
  std::size_t n = static_cast<std::size_t>(std::llround(k * targetPeriod));
  double ratio = static_cast<double>(n) / rec.loopSpan;
  note.cycles = k;

  std::vector<float> s = resample(rec.points, ratio);
  // Following the loop's cycles needs a period of recording past its end.
  std::size_t a = static_cast<std::size_t>(std::llround(static_cast<double>(rec.joinStart) * ratio));
  std::size_t after = static_cast<std::size_t>(std::ceil(targetPeriod)) + 2;
  if (a + n + after > s.size()) {
    if (n + after > s.size()) throw std::runtime_error(rec.name + ": too short for a loop at MIDI " + std::to_string(midi));
    a = s.size() - n - after;
  }

  // The loop's own level, then where the attack begins: a few milliseconds
  // before the recording first comes within 40 dB of it.
  double loopLevel = rms(std::span<const float>(s).subspan(a, n));
  std::size_t window = static_cast<std::size_t>(std::lround(0.0025 * sr));
  std::ptrdiff_t onset = firstReach(std::span<const float>(s).first(a), window, loopLevel * 0.01);
  std::size_t margin = static_cast<std::size_t>(std::lround(0.003 * sr));
  std::size_t attackStart = onset < 0 ? 0 : static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, onset - static_cast<std::ptrdiff_t>(margin)));

  std::size_t firHalf = ms(recipe.firMs);
  std::size_t tail = firHalf + ms(recipe.tailMs);
  std::size_t crossfade = std::min({n / 4, a - attackStart, n - tail, ms(recipe.maxCrossfadeMs)});
  if (tail + crossfade > n || crossfade < static_cast<std::size_t>(targetPeriod))
    throw std::runtime_error(rec.name + ": loop too short at MIDI " + std::to_string(midi));

  // Room before the loop to follow the cycles that lead into it.
  std::size_t lead = crossfade + static_cast<std::size_t>(std::ceil(5 * targetPeriod));
  if (a < lead) throw std::runtime_error(rec.name + ": no room before the loop at MIDI " + std::to_string(midi));

  std::vector<float> steady = steadyCycles(s, a, n, k, crossfade);
  levelCycles(steady, crossfade, static_cast<double>(n) / k, sr);
  // Spectra evened before the loop's end fades into its start, so the two
  // stretches the crossfade mixes carry the same harmonics at the same
  // strength, and once more around the finished ring. (Treated as a ring, the
  // stretch's two ends meet in its first and last windows, where the
  // crossfade gives them no weight.)
  const double period = static_cast<double>(n) / k;
  steadySpectrum(steady, period);
  note.loop = joinSteadyLoop(steady, n, crossfade);
  steadySpectrum(note.loop, period);
  // Short windows follow the pulse but blur neighbouring harmonics, which can
  // trade strength with each other unseen; a pass over windows of about
  // 40 ms evens each harmonic and the noise between them on its own, and a
  // last one holds each strong harmonic's strength and phase.
  steadySpectrum(note.loop, period, 3, 12.0, 0.3, 2048);
  steadySpectrum(note.loop, period, 1);
  steadyHarmonics(note.loop, k, sr);

  // The attack keeps its recorded onset, eases onto the note's pitch and
  // lands in the loop; where the recording cracks, it lands before, while
  // the onset may still be swelling, and so settles to the loop's level no
  // slower than it came.
  Landing landing{ms(recipe.attackKeepMs), ms(recipe.attackFadeMs), ms(recipe.attackSettleMs)};
  const std::size_t speaks = onset < 0 ? attackStart : static_cast<std::size_t>(onset);
  EasedAttack eased = easeAttackPitch(s, speaks, attackStart, landing.keep, landing.fade, period, sr, recipe.pitchEase);
  landing.keep = eased.keep, landing.fade = eased.fade;
  landing.settle = std::min(landing.settle, landing.keep + landing.fade);
  note.landsMs = static_cast<double>(landing.keep) / sr * 1000;
  note.attack = landAttack(eased.samples, 0, note.loop, period, landing, tail);
  note.tail = tail;
  return note;
}

namespace {

// The tone through the zero-phase filter of `gainDb` (left as it is where
// the gain is 0 dB throughout).
AttackAndLoop filterTone(const NoteTone& tone, double sampleRate, std::size_t firHalf, bool flat,
                         const std::function<double(double)>& gainDb) {
  const AttackAndLoop base{tone.attack, tone.loop};
  if (flat) return base;
  return filterAttackAndLoop(base, tone.tail, designZeroPhaseFir(gainDb, sampleRate, firHalf));
}

}  // namespace

NoteAudio deriveLayers(const NoteTone& tone, const LayerRecipe& recipe, const SpectralGain& evening, double levelDb) {
  const double sr = recipe.sampleRate;
  const std::size_t firHalf = static_cast<std::size_t>(std::lround(recipe.firMs / 1000.0 * sr));
  NoteAudio note;
  note.midi = tone.midi;
  note.source = tone.source;
  note.shiftCents = tone.shiftCents;
  note.cycles = tone.cycles;

  const double f0 = midiToHz(tone.midi);
  for (std::size_t layer = 0; layer < 3; ++layer) {
    const TiltSpec& tilt = recipe.tilts[layer];
    auto tiltDb = [&](double f) { return tiltGainDb(tilt, f, f0); };
    AttackAndLoop al = filterTone(tone, sr, firHalf, tilt.flat() && evening.flat(),
                                  [&](double f) { return tiltDb(f) + evening.at(f); });
    // Where the voice may enter the attack is found on the layer without the
    // evening, which brightens or darkens the onset's breath against the tone
    // and would move how soon a note speaks.
    const std::size_t xfadeStart = al.attack.size() - (tone.tail - firHalf);
    const AttackAndLoop unevened = evening.flat() ? al : filterTone(tone, sr, firHalf, tilt.flat(), tiltDb);
    std::vector<int> cross = attackCrossings(unevened.attack, rms(unevened.loop), sr, xfadeStart - 1);
    const double scale = recipe.storedRms / rms(al.loop);
    for (float& v : al.attack) v = static_cast<float>(v * scale);
    for (float& v : al.loop) v = static_cast<float>(v * scale);

    LayerAudio& out = note.layers[layer];
    out.attackXfade = static_cast<int>(tone.tail - firHalf);
    out.loopPosAtXfade = static_cast<int>(firHalf);
    // The layer steps from the mf layer as its tilt moves the level of the
    // tone itself, so the evening leaves the pp/mf/ff differences as they are.
    out.levelDb = levelDb + (tilt.flat() ? 0.0 : ringGainDb(tone.loop, sr, tiltDb)) + recipe.stepDb[layer];
    out.attackCross = std::move(cross);
    bool finite = std::all_of(al.attack.begin(), al.attack.end(), [](float v) { return std::isfinite(v); }) &&
                  std::all_of(al.loop.begin(), al.loop.end(), [](float v) { return std::isfinite(v); });
    // An attack that never comes within 6 dB of its loop is no usable attack.
    out.attackOk = finite && out.attackCross.size() >= 9;
    out.attack = std::move(al.attack);
    out.loop = std::move(al.loop);
  }
  return note;
}

NoteAudio buildNote(const Recording& rec, int midi, const LayerRecipe& recipe) {
  NoteTone tone = buildTone(rec, midi, recipe);
  return deriveLayers(tone, recipe, SpectralGain{}, dbOf(rms(tone.loop)));
}

void placeLevels(std::vector<NoteAudio>& notes, double ffMeanDb) {
  if (notes.empty()) return;
  double sum = 0;
  for (const NoteAudio& n : notes) sum += n.layers[2].levelDb;
  double offset = ffMeanDb - sum / static_cast<double>(notes.size());
  for (NoteAudio& n : notes)
    for (LayerAudio& l : n.layers) l.levelDb += offset;
}

}  // namespace ondrel::sfbank
