// ondrel: the virtual saxophone. A window with the web front end, or with
// --headless no window and no display at all; it runs until Quit, the window
// closes, SIGINT or SIGTERM. See README for the options and exit statuses.

#include "model/launch_options.h"
#include "shell/app/application.h"

int main(int argc, char** argv) { return ondrel::runApplication(ondrel::LaunchOptions::parse(argc, argv)); }
