#pragma once
// What a run with or without a window needs of the desktop, with no display:
// opening an address with its default handler (GIO, never a shell), the
// program's version text and the Bluetooth notice's text. Main thread.

#include <filesystem>
#include <functional>
#include <string>

namespace ondrel {

// Opens `uri` with the desktop's default handler, asynchronously; a failure
// is one line on standard error, and `done` (when given) hears the outcome
// on the main thread: empty when it opened, else why not.
void openUri(const std::string& uri, std::function<void(const std::string& why)> done = {});

// "<version> (<build>)" from the resource folder's information file; "" when
// it has neither.
std::string versionText(const std::filesystem::path& resourceDir);

// Bluetooth MIDI instruments pair in the system's settings; the message in
// `lang` ("en" or Vietnamese).
std::string bluetoothNotice(const std::string& lang);

}  // namespace ondrel
