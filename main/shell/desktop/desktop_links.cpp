#include "shell/desktop/desktop_links.h"

#include <gio/gio.h>

#include <iostream>

#include "common/json_read.h"
#include "common/read_file.h"

namespace ondrel {

namespace {

void launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* uri = static_cast<gchar*>(data);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    std::cerr << "Ondrel: không mở được " << uri << ": " << (error ? error->message : "?") << std::endl;
    g_clear_error(&error);
  }
  g_free(uri);
}

}  // namespace

void openUri(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launched, g_strdup(uri.c_str()));
}

std::string versionText(const std::filesystem::path& resourceDir) {
  const auto text = readFile(resourceDir / "info.json");
  const auto info = text ? parseJson(*text) : std::nullopt;
  if (!info) return "";
  const std::string version = memberString(*info, "CFBundleShortVersionString").value_or("");
  const std::string build = memberString(*info, "CFBundleVersion").value_or("");
  if (build.empty()) return version;
  return version.empty() ? "(" + build + ")" : version + " (" + build + ")";
}

std::string bluetoothNotice(const std::string& lang) {
  if (lang == "en") return "Bluetooth MIDI instruments are paired in the system's Bluetooth settings.";
  return "Nhạc cụ MIDI Bluetooth được ghép đôi trong phần cài đặt Bluetooth của hệ thống.";
}

}  // namespace ondrel
