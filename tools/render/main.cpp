// ondrel-render: renders a built-in phrase or a JSON event list through a
// sample bank, a room and settings into a 24-bit stereo WAV file at 48 kHz.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "content/mods/mod_catalog.h"
#include "engine/room/room_irs.h"
#include "takes/parity/parity_set.h"
#include "render_job.h"
#include "render_options.h"

using namespace ondrel;
using namespace ondrel::render;

// Parses the command line, then either writes a parity set or renders one file, and reports the
// result on stdout. Errors and progress go to stderr. The exit status is 0 on success or help, 2
// for a usage error and 1 for other exceptions. The parity branch returns by itself, so a run
// never does both jobs.
int main(int argc, char** argv) {
  RenderOptions options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "ondrel-render: %s\n%s", e.what(), usageText());
    return 2;
  }
  if (options.help) {
    std::fputs(usageText(), stdout);
    return 0;
  }

  // Renders of more than ten seconds show their progress: on a terminal as one
  // updating line, otherwise a line every quarter.
  const bool tty = ::isatty(fileno(stderr)) != 0;
  // Starting at -1 makes a first call at 0% differ, so a terminal draws it at once.
  int shown = -1;
  auto progress = [&](std::int64_t done, std::int64_t total) {
    if (total <= 10 * static_cast<std::int64_t>(kRenderRate)) return;
    const auto percent = static_cast<int>(done * 100 / total);
    if (tty) {
      if (percent != shown) std::fprintf(stderr, "\rrendering... %3d%%", percent);
      if (done == total) std::fputc('\n', stderr);
    } else if (percent / 25 != shown / 25) {
      // Integer division finds the quarter: moving from 24 to 26 prints 25%, while 26 to 49 prints
      // nothing. As -1 / 25 is 0, no line appears for 0%.
      std::fprintf(stderr, "rendering... %d%%\n", percent / 25 * 25);
    }
    shown = percent;
  };

  if (options.paritySet) {
    try {
      // The room directory is set on the shared instance before the set is rendered.
      RoomIRs::shared().setDirectory(options.resources / "room");
      const ModCatalog catalog({ModRoot{options.resources / "mods", true}});
      const auto files = renderParitySet(catalog, *options.paritySet, options.seed.value_or(kParitySeed));
      for (const std::string& f : files) std::printf("wrote %s\n", (*options.paritySet / f).c_str());
      std::printf("%zu files, seed %s\n", files.size(),
                  std::to_string(options.seed.value_or(kParitySeed)).c_str());
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ondrel-render: %s\n", e.what());
      return 1;
    }
  }

  try {
    const RenderReport r = runRender(options, progress);
    if (r.roomMissing) {
      std::printf("! no impulse response for room %s in %s: rendered without reverb\n", r.room.c_str(),
                  (options.resources / "room").c_str());
    }
    // The floor keeps silence out of log10(0): a zero peak prints as -180.0, and a peak of 0.5 as
    // -6.0.
    const double peakDb = 20 * std::log10(std::max(r.peak, 1e-9));
    std::printf("wrote %s: %s s, 48000 Hz, stereo, 24-bit; peak %s dBFS; sound %s; room %s\n", r.file.c_str(),
                formatFixed(static_cast<double>(r.frames) / kRenderRate, 2).c_str(), formatFixed(peakDb, 1).c_str(),
                r.sound.c_str(), r.room.c_str());
    return 0;
  } catch (const UsageError& e) {
    // Options refused during the render exit with 2, as at parsing, but without the usage text.
    std::fprintf(stderr, "ondrel-render: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ondrel-render: %s\n", e.what());
    return 1;
  }
}
