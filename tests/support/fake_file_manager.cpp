/*
 * Connects to the bus at a given address, exports one object with a ShowItems method and takes the
 * file manager's well-known name. GLib delivers both the name's arrival and the method calls as
 * callbacks from the main context, so nothing happens until someone iterates it; spinUntil does
 * that, in the constructor and in tests. Each call adds one entry to calls and is then either
 * answered or parked in silent_.
 */
#include "support/fake_file_manager.h"

#include <stdexcept>
#include <thread>

namespace ondrel::testing {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // The iteration does not block, so the time-out is still checked when no event comes. The
    // sleep is taken only when nothing was dispatched, which avoids a busy loop.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

FakeFileManager::FakeFileManager(const std::string& address, bool answers) : answers_(answers) {
  GError* error = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus_) {
    const std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error(why);
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
      "<arg type='s' name='StartupId' direction='in'/></method>"
      "</interface></node>",
      nullptr);
  static const GDBusInterfaceVTable vtable{&FakeFileManager::call, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name owned
  // finds the object already there.
  objectId_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
  // The registration keeps its own reference to the interface description, so the parsed tree can
  // go.
  g_dbus_node_info_unref(node);
  nameId_ = g_bus_own_name_on_connection(
      bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->owned_ = true; },
      nullptr, this, nullptr);
  if (!spinUntil([this] { return owned_; })) throw std::runtime_error("name not owned");
}

FakeFileManager::~FakeFileManager() {
  for (auto* inv : silent_) g_object_unref(inv);
  g_bus_unown_name(nameId_);
  g_dbus_connection_unregister_object(bus_, objectId_);
  g_object_unref(bus_);
}

void FakeFileManager::call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeFileManager*>(data);
  std::vector<std::string> uris;
  if (std::string(method) == "ShowItems") {
    GVariantIter* it = nullptr;
    const gchar* startup = nullptr;
    // The "&s" formats borrow strings from params, so each URI is copied into uris; the iterator
    // is owned here and must be freed.
    g_variant_get(params, "(as&s)", &it, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_loop(it, "&s", &uri)) uris.emplace_back(uri);
    g_variant_iter_free(it);
  }
  self->calls.push_back(uris);
  if (self->answers_) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    // Without a reply the caller keeps waiting until its own time-out. The reference taken here is
    // released in the destructor.
    self->silent_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
  }
}

}  // namespace ondrel::testing
