/*
 * Hands an address to GIO and reports the outcome through a callback, and composes the version and
 * Bluetooth texts. An information file that is missing or does not parse gives an empty version
 * text.
 */
#include "shell/desktop/desktop_links.h"

#include <gio/gio.h>

#include <iostream>
#include <memory>

#include "common/json_read.h"
#include "common/read_file.h"

namespace ondrel {

namespace {

// What the asynchronous open needs at its end: openUri allocates it and launched frees it.
struct Launch {
  std::string uri;
  std::function<void(const std::string& why)> done;
};

void launched(GObject*, GAsyncResult* result, gpointer data) {
  // Taking ownership first frees the request on success and failure alike.
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GError* error = nullptr;
  std::string why;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    // An empty text means success to the callback, so a failure without a message gets a fixed
    // one.
    why = error && error->message ? error->message : "unknown error";
    std::cerr << "Ondrel: không mở được " << launch->uri << ": " << why << std::endl;
    g_clear_error(&error);
  }
  if (launch->done) launch->done(why);
}

}  // namespace

void openUri(const std::string& uri, std::function<void(const std::string& why)> done) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launched, new Launch{uri, std::move(done)});
}

std::string versionText(const std::filesystem::path& resourceDir) {
  const auto text = readFile(resourceDir / "info.json");
  const auto info = text ? parseJson(*text) : std::nullopt;
  if (!info) return "";
  const std::string version = memberString(*info, "CFBundleShortVersionString").value_or("");
  const std::string build = memberString(*info, "CFBundleVersion").value_or("");
  // Version "1.2" with build "34" gives "1.2 (34)"; the build alone gives "(34)", the version
  // alone "1.2".
  if (build.empty()) return version;
  return version.empty() ? "(" + build + ")" : version + " (" + build + ")";
}

std::string bluetoothNotice(const std::string& lang) {
  if (lang == "en") return "Bluetooth MIDI instruments are paired in the system's Bluetooth settings.";
  return "Nhạc cụ MIDI Bluetooth được ghép đôi trong phần cài đặt Bluetooth của hệ thống.";
}

}  // namespace ondrel
