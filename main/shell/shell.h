#pragma once
// The composition root of the ondrel program: the real services, the
// controller over them, the GLib main loop and the way out on SIGINT or
// SIGTERM. Main thread only.

#include <memory>

#include "core/controller/services.h"
#include "core/model/launch_options.h"

namespace ondrel {

// Exit statuses of the program.
inline constexpr int kExitOK = 0;
inline constexpr int kExitNoSound = 1;   // the sound package could not be loaded
inline constexpr int kExitNoOutput = 69; // the audio output did not open (EX_UNAVAILABLE)

// The platform's services for the controller (RtAudio, the MIDI system,
// libcurl, the environment); `mainQueue` must outlive what is built on them.
CoreServices realServices(MainQueue& mainQueue);

// Runs the program until SIGINT or SIGTERM; returns the exit status.
// `services.mainQueue` must queue onto the default GLib main context.
int runOndrel(const LaunchOptions& options, CoreServices services);

}  // namespace ondrel
