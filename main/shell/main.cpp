// ondrel: the virtual saxophone, headless on a GLib main loop until SIGINT or
// SIGTERM. See README for the options and exit statuses.

#include "common/main_queue.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  const auto options = ondrel::LaunchOptions::parse(argc, argv);
  ondrel::GlibMainQueue mainQueue;
  return ondrel::runOndrel(options, ondrel::realServices(mainQueue));
}
