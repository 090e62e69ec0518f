#pragma once
// The platform's services for the controller: RtAudio for the output, the
// MIDI system, the local API server and the account service. Main thread.

#include "core/services.h"

namespace ondrel {

class MainQueue;
class WindowKit;

// `mainQueue` must outlive what is built on them. `kit` (none when
// headless) gives the account its Sign in with Apple window.
CoreServices realServices(MainQueue& mainQueue, WindowKit* kit);

}  // namespace ondrel
