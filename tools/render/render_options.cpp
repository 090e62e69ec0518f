/*
 * Reads the argument list in one pass, then checks which options may stand together. Each option
 * except help takes the next argument as its value; a repeated one overwrites the earlier, while
 * --set pairs accumulate. Room names and --set keys are kept as plain text here and judged by
 * applySettings, once there is a Config to ask. Whatever cannot be used ends in a UsageError.
 */
#include "render_options.h"

#include <charconv>
#include <cmath>

#include "common/numbers.h"

namespace ondrel::render {

namespace {

// Non-finite values are refused here because a NaN would pass a range check such as the one for
// --seconds, where both comparisons would be false.
double numberArg(const std::string& flag, const std::string& text) {
  const auto v = parseDouble(text);
  if (!v || !std::isfinite(*v)) throw UsageError(flag + " needs a number, not \"" + text + "\"");
  return *v;
}

}  // namespace

const char* usageText() {
  return "usage: ondrel-render [options] --out FILE.wav\n"
         "       ondrel-render [--resources DIR] --parity-set DIR [--seed N]\n"
         "  --phrase demo|ballad|scale|note  a built-in phrase (default demo)\n"
         "      --note N --breath B --hold S  the note phrase: MIDI note, breath 0.05-1, seconds\n"
         "  --events FILE     a JSON event list instead of a phrase\n"
         "  --resources DIR   resource folder with mods/ and room/ (default: current folder)\n"
         "  --bank DIR        a sample bank folder (default: the built-in alto sound)\n"
         "  --room NAME       room preset: smallRoom, mediumRoom, largeRoom, mediumHall,\n"
         "                    largeHall, plate, cathedral (default: the reverb setting)\n"
         "  --set KEY=VALUE   a parameter or option, repeatable\n"
         "  --seconds S       length of the render (default: the phrase and 0.3 s)\n"
         "  --seed N          seed of the voice's random generator\n"
         "  --out FILE        the 24-bit stereo WAV file to write (48 kHz)\n"
         "  --parity-set DIR  the ballad phrase through every style of every ready sound package,\n"
         "                    one file each, with a fixed seed (default 7), to compare two builds\n";
}

RenderOptions parseOptions(const std::vector<std::string>& args) {
  RenderOptions o;
  // o.phrase already holds "demo" by default, so it cannot tell whether --phrase was given.
  bool havePhrase = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--help" || flag == "-h") {
      o.help = true;
      continue;
    }
    // This comes before the name is looked at, so an unknown option in last place is reported as
    // lacking a value.
    if (i + 1 >= args.size()) throw UsageError(flag + " needs a value");
    // Taken as it stands even if it begins with a dash, so that -1 after --seconds reaches the
    // range check.
    const std::string& value = args[++i];
    if (flag == "--resources") {
      o.resources = value;
    } else if (flag == "--bank") {
      o.bankDir = value;
    } else if (flag == "--phrase") {
      if (value != "demo" && value != "ballad" && value != "scale" && value != "note") {
        throw UsageError("unknown phrase \"" + value + "\" (demo, ballad, scale or note)");
      }
      o.phrase = value;
      havePhrase = true;
    } else if (flag == "--events") {
      o.eventsFile = value;
    } else if (flag == "--note") {
      const auto n = parseInt(value);
      if (!n || *n < 0 || *n > 127) throw UsageError("--note needs a MIDI note 0-127, not \"" + value + "\"");
      o.note = static_cast<int>(*n);
    } else if (flag == "--breath") {
      o.breath = numberArg(flag, value);
    } else if (flag == "--hold") {
      o.hold = numberArg(flag, value);
    } else if (flag == "--room") {
      o.room = value;
    } else if (flag == "--set") {
      const auto eq = value.find('=');
      // Splits at the first equals sign: a=b=c gives key a and value b=c. An empty value is
      // accepted, an empty key is not.
      if (eq == std::string::npos || eq == 0) throw UsageError("--set needs KEY=VALUE, not \"" + value + "\"");
      o.sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (flag == "--seconds") {
      const double s = numberArg(flag, value);
      // The frame count must fit comfortably; a day of audio is far beyond any use.
      if (s < 0 || s > 86400) throw UsageError("--seconds must lie between 0 and 86400");
      o.seconds = s;
    } else if (flag == "--seed") {
      std::uint64_t seed = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
      // from_chars stops at the first character that is not a digit, so 12x would read as 12
      // without the check on end. A sign or leading space fails, and a number beyond 64 bits sets
      // ec.
      if (ec != std::errc() || end != value.data() + value.size()) {
        throw UsageError("--seed needs a whole number 0-18446744073709551615, not \"" + value + "\"");
      }
      o.seed = seed;
    } else if (flag == "--out") {
      o.out = value;
    } else if (flag == "--parity-set") {
      o.paritySet = value;
    } else {
      throw UsageError("unknown option " + flag);
    }
  }
  // Help returns before the combination rules, so it works without --out.
  if (o.help) return o;
  // A parity set brings its own folder, so it returns before --out is demanded.
  if (o.paritySet) {
    if (havePhrase || o.eventsFile || !o.out.empty() || o.bankDir || o.room || !o.sets.empty() || o.seconds)
      throw UsageError("--parity-set takes only --resources and --seed");
    return o;
  }
  if (havePhrase && o.eventsFile) throw UsageError("give either --phrase or --events, not both");
  if (o.out.empty()) throw UsageError("--out FILE is required");
  return o;
}

}  // namespace ondrel::render
