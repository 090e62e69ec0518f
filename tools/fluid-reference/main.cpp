// ondrel-fluid-reference: the reference recordings of a built-in sound
// package. We have no recordings of players to ship, so the A/B comparison
// compares against the very SoundFont preset the package's bank was converted
// from, played by FluidSynth, a plain sample player: the score then shows how
// far our voice moves the tone away from its source samples.
//
// For each phrase (the ballad phrase and a scale over the package's range) it
// writes <out>/refs/<phrase>.events.json (a JSON event list, default reference
// settings) and <out>/refs/<phrase>.wav (24-bit stereo, 48 kHz): reverb and
// chorus off, breath (controller 2) sent as expression (controller 11), and
// each event handed to the synthesiser when the output reaches its sample.
// Runs at build time only; the program never links FluidSynth.

#include <fluidsynth.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_read.h"
#include "common/numbers.h"
#include "engine/events/event_list.h"
#include "engine/phrases/phrases.h"

namespace fs = std::filesystem;
using namespace ondrel;

namespace {

constexpr double kRate = 48000;
constexpr double kTailSeconds = 1.5;  // as long as an A/B render of the phrase
constexpr int kBlock = 1024;
constexpr float kFilterOpen = 13500;  // cents added to the filter cutoff: past the audio band

struct Options {
  fs::path sf2;
  int program = -1;
  int low = -1;
  int high = -1;
  fs::path out;
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "ondrel-fluid-reference: %s\n"
               "usage: ondrel-fluid-reference --sf2 FILE --program N --low MIDI --high MIDI --out MOD_DIR\n",
               why.c_str());
  std::exit(2);
}

int intArg(const std::string& name, const std::string& text) {
  const auto v = parseInt(text);
  if (!v || *v < 0 || *v > 127) usage(name + " needs a number from 0 to 127");
  return static_cast<int>(*v);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) usage("missing value after " + a);
    const std::string v = argv[++i];
    if (a == "--sf2") o.sf2 = v;
    else if (a == "--program") o.program = intArg(a, v);
    else if (a == "--low") o.low = intArg(a, v);
    else if (a == "--high") o.high = intArg(a, v);
    else if (a == "--out") o.out = v;
    else usage("unknown option " + a);
  }
  if (o.sf2.empty() || o.out.empty() || o.program < 0 || o.low < 0 || o.high <= o.low) usage("incomplete options");
  return o;
}

// Tongued notes a whole tone apart from the lowest note up, ending on a held
// top note: the built-in scale phrase, over any range.
Json rangeScale(int low, int high) {
  std::vector<PhraseEntry> entries;
  for (int n = low; n < high; n += 2) entries.push_back({n, 0.32, 0.65, "t", "flat"});
  entries.push_back({high, 1.2, 0.7, "l", "dim"});
  return phraseEvents(entries);
}

class Synth {
 public:
  Synth(const fs::path& sf2, int program) {
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    settings_ = new_fluid_settings();
    fluid_settings_setnum(settings_, "synth.sample-rate", kRate);
    fluid_settings_setint(settings_, "synth.reverb.active", 0);
    fluid_settings_setint(settings_, "synth.chorus.active", 0);
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);
    synth_ = new_fluid_synth(settings_);
    if (!synth_) throw std::runtime_error("FluidSynth could not start");
    const int font = fluid_synth_sfload(synth_, sf2.c_str(), 1);
    if (font == FLUID_FAILED) throw std::runtime_error("cannot load " + sf2.string());
    if (fluid_synth_program_select(synth_, 0, font, 0, program) != FLUID_OK)
      throw std::runtime_error("no preset " + std::to_string(program) + " in " + sf2.string());
    // The bank was converted from the preset's samples without its low-pass
    // filter (whose cutoff also falls with velocity); opening the filter
    // plays the very samples the bank holds.
    fluid_synth_set_gen(synth_, 0, GEN_FILTERFC, kFilterOpen);
  }
  ~Synth() {
    if (synth_) delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
  }
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;

  void send(const Ev& e) {
    const int a = static_cast<int>(e.a), b = static_cast<int>(e.b);
    switch (e.kind) {
      case EvKind::noteOn: fluid_synth_noteon(synth_, 0, a, b); break;
      case EvKind::noteOff: fluid_synth_noteoff(synth_, 0, a); break;
      case EvKind::cc: fluid_synth_cc(synth_, 0, a == 2 ? 11 : a, b); break;  // breath as expression
      case EvKind::bend: fluid_synth_pitch_bend(synth_, 0, b); break;
      case EvKind::pressure: fluid_synth_channel_pressure(synth_, 0, a); break;
      case EvKind::program: break;  // the preset stays the package's own
    }
  }

  void render(int frames, float* left, float* right) {
    if (fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1) != FLUID_OK)
      throw std::runtime_error("FluidSynth failed to render");
  }

 private:
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
};

void writeReference(const Options& o, const std::string& name, const Json& list) {
  const fs::path dir = o.out / "refs";
  fs::create_directories(dir);
  std::ofstream(dir / (name + ".events.json"), std::ios::binary) << list.dump() << '\n';

  const EventList events = toEvents(list, kRate);
  const auto total = static_cast<std::int64_t>((events.seconds + kTailSeconds) * kRate);
  Synth synth(o.sf2, o.program);

  SF_INFO info{};
  info.samplerate = static_cast<int>(kRate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  const fs::path wav = dir / (name + ".wav");
  const fs::path partial = dir / ("." + name + ".wav.part");
  SNDFILE* file = sf_open(partial.c_str(), SFM_WRITE, &info);
  if (!file) throw std::runtime_error("cannot create " + partial.string() + ": " + sf_strerror(nullptr));
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

  // The whole phrase in memory (seconds of audio), then scaled to a peak of
  // -6 dBFS: FluidSynth's output level says nothing, only the spectrum counts.
  std::vector<float> left(kBlock), right(kBlock), interleaved;
  interleaved.reserve(2 * static_cast<std::size_t>(total));
  std::size_t next = 0;
  for (std::int64_t done = 0; done < total;) {
    while (next < events.events.size() && events.events[next].t <= done) synth.send(events.events[next++]);
    std::int64_t n = std::min<std::int64_t>(kBlock, total - done);
    if (next < events.events.size()) n = std::min(n, events.events[next].t - done);
    synth.render(static_cast<int>(n), left.data(), right.data());
    for (std::int64_t i = 0; i < n; ++i) interleaved.insert(interleaved.end(), {left[i], right[i]});
    done += n;
  }
  float peak = 0;
  for (float v : interleaved) peak = std::max(peak, std::fabs(v));
  if (!(peak > 1e-6f)) throw std::runtime_error(name + ": the reference came out silent");
  for (float& v : interleaved) v *= 0.5f / peak;

  const bool written = sf_writef_float(file, interleaved.data(), total) == total;
  sf_close(file);
  if (!written) throw std::runtime_error("cannot write " + partial.string());
  fs::rename(partial, wav);
  std::printf("wrote %s: %s s\n", wav.c_str(), formatFixed(static_cast<double>(total) / kRate, 2).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  try {
    writeReference(o, "ballad", balladEvents());
    writeReference(o, "scale", rangeScale(o.low, o.high));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ondrel-fluid-reference: %s\n", e.what());
    return 1;
  }
  return 0;
}
