#pragma once
// The shell's own windows besides the main one: the About dialog, the
// Bluetooth notice and the fatal-error alert, in the window module
// (window_kit.h); their texts and the way out to other programs are in
// desktop_links.h. Main thread only.

#include <filesystem>
#include <functional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace ondrel {

void showAbout(GtkWindow* parent, const std::filesystem::path& resourceDir, const char* iconName);

// The notice of bluetoothNotice (desktop_links.h).
void showBluetoothNotice(GtkWindow* parent, const std::string& lang);

// A modal alert titled "Ondrel" with `message`; `dismissed` runs when it
// closes. With no parent it stands alone.
void showAlert(GtkWindow* parent, const std::string& message, std::function<void()> dismissed);

}  // namespace ondrel
