#pragma once
// The shell's own windows besides the main one and its way out to other
// programs: opening an address with its default handler (GIO, never a
// shell), the About dialog, the Bluetooth notice and the fatal-error alert.
// Main thread only; none of it is used by a headless run except openUri.

#include <filesystem>
#include <functional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace ondrel {

// Opens `uri` with the desktop's default handler, asynchronously; a failure
// is one line on standard error.
void openUri(const std::string& uri);

// "<version> (<build>)" from the resource folder's information file; "" when
// it has neither.
std::string versionText(const std::filesystem::path& resourceDir);

void showAbout(GtkWindow* parent, const std::filesystem::path& resourceDir, const char* iconName);

// Bluetooth MIDI instruments pair in the system's settings; the message in
// `lang` ("en" or Vietnamese).
std::string bluetoothNotice(const std::string& lang);
void showBluetoothNotice(GtkWindow* parent, const std::string& lang);

// A modal alert titled "Ondrel" with `message`; `dismissed` runs when it
// closes. With no parent it stands alone.
void showAlert(GtkWindow* parent, const std::string& message, std::function<void()> dismissed);

}  // namespace ondrel
