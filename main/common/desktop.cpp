/*
 * Opens files and shows them in the file manager by posting work to the main queue, where the
 * launches and bus calls are made. A reveal asks the file manager over D-Bus and falls back to
 * launching the first file's folder when there is no bus or the call fails. The queued closures
 * and pending replies share ownership of State, so it outlives the desktop object while they
 * exist, and its alive flag tells them the desktop is gone. awaitDesktop turns the callback into a
 * blocking wait for another thread.
 */
#include "common/desktop.h"

#include <gio/gio.h>

#include <future>
#include <iostream>
#include <mutex>

#include "common/main_queue.h"

namespace ondrel {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

bool gioLaunch(const std::string& uri, std::string& why) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return true;
  why = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return false;
}

}  // namespace

bool launchDefaultForURI(const std::string& uri, std::string& why) { return gioLaunch(uri, why); }

std::string awaitDesktop(const std::function<void(Desktop::Done)>& start, std::chrono::milliseconds limit) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> outcome = answer->get_future();
  // Only the handed-over answer holds the promise: a desktop that drops it
  // unanswered breaks it at once.
  start([answer = std::move(answer)](const std::string& why) { answer->set_value(why); });
  // After a time-out the callback may still answer: it owns the promise, so the late value is
  // stored and nobody reads it.
  if (outcome.wait_for(limit) != std::future_status::ready) return "hệ thống không trả lời";
  try {
    return outcome.get();
  } catch (const std::future_error&) {
    return "chương trình đang đóng";  // the desktop went before it answered
  }
}

// Empty also when GLib cannot convert the path, so callers test the result instead of catching an
// error.
std::string fileURI(const std::filesystem::path& path) {
  if (!path.is_absolute()) return {};
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return {};
  std::string out(uri);
  g_free(uri);
  return out;
}

// Lives as long as the desktop or its last pending reply.
struct GioDesktop::State {
  Options options;
  GDBusConnection* bus = nullptr;  // main thread only; made on first use
  // Set before the attempt, so a failed connection is not tried again and later reveals go
  // straight to the folder.
  bool busTried = false;
  std::mutex aliveLock;
  bool alive = true;

  ~State() {
    if (bus) g_object_unref(bus);
  }

  // Empty when launched, else why not (also said on standard error).
  std::string launchOrReport(const std::string& uri) {
    std::string why;
    const bool ok = options.launch ? options.launch(uri, why) : gioLaunch(uri, why);
    if (ok) return {};
    // An empty reason means success to the caller, so a launcher that failed without giving one
    // must not pass it on.
    if (why.empty()) why = "unknown error";
    std::cerr << "cannot open " << uri << ": " << why << std::endl;
    return why;
  }

  GDBusConnection* connection() {
    if (busTried) return bus;
    busTried = true;
    GError* error = nullptr;
    if (options.busAddress) {
      bus = g_dbus_connection_new_for_address_sync(
          options.busAddress->c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    } else {
      bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    }
    if (error) g_error_free(error);
    return bus;
  }
};

GioDesktop::GioDesktop(MainQueue& mainQueue, Options options)
    : main_(mainQueue), state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

GioDesktop::~GioDesktop() {
  std::lock_guard lock(state_->aliveLock);
  state_->alive = false;
}

namespace {
void tell(const Desktop::Done& done, const std::string& why) {
  if (done) done(why);
}
}  // namespace

void GioDesktop::open(const std::filesystem::path& file, Done done) {
  // The path is made absolute on the calling thread, before posting, so a later change of working
  // directory cannot redirect it.
  main_.post([state = state_, uri = fileURI(std::filesystem::absolute(file)), done = std::move(done)] {
    {
      std::lock_guard lock(state->aliveLock);
      // Returning drops done without an answer; in awaitDesktop that breaks the promise and ends
      // the wait early, before its limit.
      if (!state->alive) return;
    }
    tell(done, uri.empty() ? "đường dẫn không hợp lệ" : state->launchOrReport(uri));
  });
}

void GioDesktop::reveal(const std::vector<std::filesystem::path>& files, Done done) {
  std::vector<std::string> uris;
  for (const auto& f : files) {
    const std::string uri = fileURI(std::filesystem::absolute(f));
    if (!uri.empty()) uris.push_back(uri);
  }
  if (uris.empty()) {
    // Posted, not called here, so that done still runs on the main thread and after reveal has
    // returned.
    main_.post([done = std::move(done)] { tell(done, "không có file nào để hiện"); });
    return;
  }
  const std::string folder = fileURI(std::filesystem::absolute(files.front()).parent_path());
  main_.post([state = state_, uris = std::move(uris), folder, done = std::move(done)] {
    {
      std::lock_guard lock(state->aliveLock);
      if (!state->alive) return;
    }
    GDBusConnection* bus = state->connection();
    if (!bus) {
      tell(done, state->launchOrReport(folder));
      return;
    }
    // Filled here and consumed by g_variant_new below, which ends the builder, so it needs no
    // clearing. "(ass)" is the array of URIs followed by one string, the startup id, left empty.
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
    struct Pending {
      std::shared_ptr<State> state;
      std::string folder;
      Done done;
    };
    // A C callback carries one raw pointer, so the state, folder and done travel in a heap object
    // that the callback takes back into a unique_ptr and frees on each way out.
    auto* pending = new Pending{state, folder, done};
    g_dbus_connection_call(
        bus, kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
        g_variant_new("(ass)", &list, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(state->options.timeout.count()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply) g_variant_unref(reply);
          if (!error) {
            tell(p->done, {});
            return;
          }
          g_error_free(error);
          {
            // Checked again because the desktop may have been destroyed while the call was
            // pending; the folder is then not opened.
            std::lock_guard lock(p->state->aliveLock);
            if (!p->state->alive) return;
          }
          // No file manager on the bus, or it did not answer in time.
          tell(p->done, p->state->launchOrReport(p->folder));
        },
        pending);
  });
}

}  // namespace ondrel
