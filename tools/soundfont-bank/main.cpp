// ondrel-soundfont-bank: turns one preset of a SoundFont 2 file into the
// generated part of a built-in sound package: the sample bank (three dynamic
// layers per semitone, evened across the range), the vibrato sets, the key
// and inhale noise clips and the cover image.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_math.h"
#include "bank_files.h"
#include "common/atomic_file.h"
#include "common/numbers.h"
#include "cover_image.h"
#include "noise_synth.h"
#include "note_builder.h"
#include "range_evener.h"
#include "sf2_reader.h"
#include "vibrato_synth.h"

namespace fs = std::filesystem;
using namespace ondrel;
using namespace ondrel::sfbank;

namespace {

constexpr double kSampleRate = 48000;
constexpr double kFfMeanLevelDb = -16.1;  // the default reference level of the ff layer

struct Options {
  fs::path sf2, out;
  int bank = 0, program = -1, low = -1, high = -1, jobs = 4;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "ondrel-soundfont-bank: " << problem << "\n"
            << "usage: ondrel-soundfont-bank --sf2 FILE --program N [--bank N] --low MIDI --high MIDI"
               " --out MOD_FOLDER [--jobs N]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) usage("missing value after " + a);
    std::string v = argv[++i];
    auto number = [&](int lo, int hi) {
      auto n = parseInt(v);
      if (!n || *n < lo || *n > hi) usage(a + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
      return static_cast<int>(*n);
    };
    if (a == "--sf2") o.sf2 = v;
    else if (a == "--out") o.out = v;
    else if (a == "--bank") o.bank = number(0, 16383);
    else if (a == "--program") o.program = number(0, 127);
    else if (a == "--low") o.low = number(0, 127);
    else if (a == "--high") o.high = number(0, 127);
    else if (a == "--jobs") o.jobs = number(1, 64);
    else usage("unknown option " + a);
  }
  if (o.sf2.empty() || o.out.empty() || o.program < 0 || o.low < 0 || o.high < 0) usage("missing options");
  if (o.high < o.low) usage("--high is below --low");
  return o;
}

LayerRecipe recipe() {
  LayerRecipe r;
  r.sampleRate = kSampleRate;
  r.tilts[0] = {-2.5, 12.0, 1.5};  // pp: darker above the fundamental
  r.tilts[1] = {0.0, 0.0, 1.5};    // mf: the recording itself
  r.tilts[2] = {2.0, 9.0, 1.5};    // ff: brighter
  r.stepDb = {-8.0, -3.0, 0.0};
  // Every layer's loop is stored at this RMS and its level travels in
  // levelDb; with the voice's default settings the built-in demo phrase then
  // peaks a few dB below full scale (loops whose harmonics hold still peak
  // less above their RMS than the recordings did).
  r.storedRms = 0.25;
  return r;
}

// Runs work(i) for i in [0, count) on up to `jobs` threads; the first
// failure stops the rest and is rethrown.
template <typename Work>
void parallelFor(std::size_t count, int jobs, Work work) {
  std::atomic<std::size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto run = [&] {
    for (;;) {
      std::size_t i = next++;
      if (i >= count) return;
      try {
        work(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failureLock);
        if (!failure) failure = std::current_exception();
        next = count;
      }
    }
  };
  std::vector<std::thread> threads;
  int n = std::max(1, std::min<int>(jobs, static_cast<int>(count)));
  for (int t = 0; t < n; ++t) threads.emplace_back(run);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Every note's tone, then the evening of the range drawn through all of them,
// then every note's layers.
std::vector<NoteAudio> buildNotes(const std::vector<Recording>& recs, const Options& o) {
  const LayerRecipe rec = recipe();
  const std::size_t count = static_cast<std::size_t>(o.high - o.low + 1);
  std::vector<NoteTone> tones(count);
  std::vector<ToneColour> colours(count);
  parallelFor(count, o.jobs, [&](std::size_t i) {
    int midi = o.low + static_cast<int>(i);
    tones[i] = buildTone(nearestRecording(recs, midi), midi, rec);
    colours[i] = measureColour(tones[i].loop, midiToHz(midi), kSampleRate);
  });

  const std::vector<NoteEvening> evening = evenRange(colours, EveningRecipe{});
  std::vector<double> landsMs(count);
  for (std::size_t i = 0; i < count; ++i) landsMs[i] = tones[i].landsMs;
  std::vector<NoteAudio> notes(count);
  parallelFor(count, o.jobs, [&](std::size_t i) {
    notes[i] = deriveLayers(tones[i], rec, evening[i].gain, evening[i].levelDb);
    tones[i] = NoteTone{};  // its memory is no longer needed
  });

  for (std::size_t i = 0; i < count; ++i) {
    const NoteAudio& n = notes[i];
    const NoteEvening& e = evening[i];
    std::cout << "  note " << n.midi << " from " << n.source << " (" << formatFixed(n.shiftCents, 0)
              << " cents), loop " << n.layers[0].loop.size() << " samples, attack "
              << formatFixed(n.layers[1].attack.size() / kSampleRate, 2) << " s landing at "
              << formatFixed(landsMs[i], 0) << " ms; brightness "
              << formatFixed(e.centroidHz, 0) << " Hz evened to " << formatFixed(e.evenedHz, 0) << " Hz, level "
              << formatFixed(colours[i].levelDb, 1) << " dB to " << formatFixed(e.levelDb, 1) << " dB\n";
  }
  return notes;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  try {
    SoundFont sf = SoundFont::open(o.sf2);
    std::string presetName;
    for (const Sf2Preset& p : sf.presets())
      if (p.bank == o.bank && p.program == o.program) presetName = p.name;
    std::vector<Recording> recs = loadRecordings(sf, o.bank, o.program);
    std::cout << "soundfont-bank: \"" << presetName << "\" (program " << o.program << "), " << recs.size()
              << " recordings, notes " << o.low << " to " << o.high << "\n";
    for (const Recording& r : recs)
      std::cout << "  " << r.name << ": tuned as " << formatFixed(r.sf2Pitch, 2) << ", measured "
                << formatFixed(r.pitch, 2) << "; loop of " << r.loopCycles << " cycles ("
                << formatFixed(r.loopSpan / r.sampleRate, 3) << " s), join match " << formatFixed(r.joinMatch, 3)
                << "\n";

    std::vector<NoteAudio> notes = buildNotes(recs, o);
    placeLevels(notes, kFfMeanLevelDb);

    fs::path bankDir = o.out / "bank";
    fs::create_directories(bankDir);
    nlohmann::ordered_json extra;
    extra["source"] = {{"file", o.sf2.filename().string()},
                       {"preset", presetName},
                       {"bank", o.bank},
                       {"program", o.program}};
    extra["generator"] = "ondrel-soundfont-bank";
    BankFiles bank = bankFiles(notes, kSampleRate, extra);

    for (const VibratoStyle& style : builtinVibratoStyles()) {
      std::string file = style.name == "iowa" ? "vibrato.json" : "vibrato_" + style.name + ".json";
      writeJson(bankDir / file, vibratoJson(synthesiseVibrato(style)));
    }
    NoiseFiles noises = noiseFiles(builtinNoiseClips(kSampleRate, 7u + static_cast<unsigned>(o.program)), kSampleRate);
    writeFloats(bankDir / "noises.f32", noises.data);
    writeJson(bankDir / "noises.json", noises.json, 1);

    writeFileAtomically(o.out / "image.png", encodePng(spectrumPortrait(notes, kSampleRate, 480, 300)));

    // bank.json last: its presence marks a complete bank.
    writeFloats(bankDir / "bank.f32", bank.data);
    writeJson(bankDir / "bank.json", bank.json, 1);
    std::cout << "soundfont-bank: wrote " << bankDir.string() << " (" << formatFixed(bank.data.size() * 4 / 1e6, 1)
              << " MB of samples)\n";
  } catch (const std::exception& e) {
    std::cerr << "ondrel-soundfont-bank: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
