#pragma once
// Labels of the program's own threads and queues. Every label starts with
// "pemblo.", the product's former name: the queues the program is known by
// carry it, as do the agent script, the client header and the exported file
// kinds, so it stays the one prefix of every label. Called by whichever
// thread starts or runs the named thread.

#include <string>
#include <string_view>
#include <thread>

namespace ondrel {

inline constexpr std::string_view kThreadLabelPrefix = "pemblo.";

// What the system shows for `label` (ps -L, debuggers): the label without
// the common prefix, cut to the 15 characters Linux keeps
// ("pemblo.breath-watchdog" -> "breath-watchdog").
std::string systemThreadName(std::string_view label);

void nameThread(std::thread& thread, std::string_view label);
void nameThisThread(std::string_view label);

}  // namespace ondrel
