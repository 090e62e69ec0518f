#pragma once
// The program's application object and its run: a GtkApplication for a
// windowed run (several may run at once, each on its own port), made by the
// window module it loads first (window_kit.h); a plain GApplication held open
// for a headless one, which never loads GTK and needs no display. Main thread.

#include "model/launch_options.h"

namespace ondrel {

// Runs until the application quits; returns the exit status.
int runApplication(const LaunchOptions& options);

}  // namespace ondrel
