#pragma once
// The platform's services for the controller: RtAudio for the output, the
// MIDI system, the local API server and the account service. Main thread.

#include "core/controller/services.h"

namespace ondrel {

class MainQueue;

// `mainQueue` must outlive what is built on them.
CoreServices realServices(MainQueue& mainQueue);

}  // namespace ondrel
