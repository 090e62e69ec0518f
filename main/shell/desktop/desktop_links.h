#pragma once
// What a run with or without a window needs of the desktop, with no display:
// opening an address with its default handler (GIO, never a shell), the
// program's version text and the Bluetooth notice's text. Main thread.

#include <filesystem>
#include <string>

namespace ondrel {

// Opens `uri` with the desktop's default handler, asynchronously; a failure
// is one line on standard error.
void openUri(const std::string& uri);

// "<version> (<build>)" from the resource folder's information file; "" when
// it has neither.
std::string versionText(const std::filesystem::path& resourceDir);

// Bluetooth MIDI instruments pair in the system's settings; the message in
// `lang` ("en" or Vietnamese).
std::string bluetoothNotice(const std::string& lang);

}  // namespace ondrel
