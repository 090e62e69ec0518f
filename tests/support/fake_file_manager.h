#pragma once
// A file manager on a test's private session bus: owns
// org.freedesktop.FileManager1 and records the URIs of each ShowItems call,
// answering them unless told to keep silent. Calls arrive through the
// thread-default GLib main context of the thread that made it, so a test
// spins that context (spinUntil) while it waits for them.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ondrel::testing {

// Iterates the default main context until `done` or the time-out; false on time-out.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

class FakeFileManager {
 public:
  // Throws std::runtime_error when the bus cannot be reached or the name not owned.
  FakeFileManager(const std::string& address, bool answers);
  ~FakeFileManager();
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  // The URIs of every ShowItems call so far, in order.
  std::vector<std::vector<std::string>> calls;

 private:
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* invocation, gpointer data);

  bool answers_;
  bool owned_ = false;
  GDBusConnection* bus_ = nullptr;
  guint objectId_ = 0;
  guint nameId_ = 0;
  std::vector<GDBusMethodInvocation*> silent_;
};

}  // namespace ondrel::testing
