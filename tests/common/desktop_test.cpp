#include "common/desktop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/main_queue.h"
#include "support/session_bus.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs the default main context a little longer, for things that must not happen.
void spinFor(std::chrono::milliseconds d) { spinUntil([] { return false; }, d); }

// A file manager on the private bus: records ShowItems calls, and answers
// them unless told to keep silent.
class FakeFileManager {
 public:
  FakeFileManager(const std::string& address, bool answers) : answers_(answers) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) throw std::runtime_error(error->message);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
        "<arg type='s' name='StartupId' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{&FakeFileManager::call, nullptr, nullptr, {}};
    objectId_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                  &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    nameId_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->owned_ = true; },
        nullptr, this, nullptr);
    if (!spinUntil([this] { return owned_; })) throw std::runtime_error("name not owned");
  }
  ~FakeFileManager() {
    for (auto* inv : silent_) g_object_unref(inv);
    g_bus_unown_name(nameId_);
    g_dbus_connection_unregister_object(bus_, objectId_);
    g_object_unref(bus_);
  }

  std::vector<std::vector<std::string>> calls;

 private:
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    std::vector<std::string> uris;
    if (std::string(method) == "ShowItems") {
      GVariantIter* it = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(params, "(as&s)", &it, &startup);
      const gchar* uri = nullptr;
      while (g_variant_iter_loop(it, "&s", &uri)) uris.emplace_back(uri);
      g_variant_iter_free(it);
    }
    self->calls.push_back(uris);
    if (self->answers_) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      self->silent_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
    }
  }

  bool answers_;
  bool owned_ = false;
  GDBusConnection* bus_ = nullptr;
  guint objectId_ = 0;
  guint nameId_ = 0;
  std::vector<GDBusMethodInvocation*> silent_;
};

class DesktopTest : public ::testing::Test {
 protected:
  testing::SessionBus bus;
  GlibMainQueue main;
  std::vector<std::string> launched;

  GioDesktop desktop(std::chrono::milliseconds timeout = 3000ms) {
    GioDesktop::Options o;
    o.busAddress = bus.address();
    o.timeout = timeout;
    o.launch = [this](const std::string& uri, std::string&) {
      launched.push_back(uri);
      return true;
    };
    return GioDesktop(main, o);
  }
};

TEST_F(DesktopTest, RevealAsksTheFileManager) {
  FakeFileManager fm(bus.address(), true);
  GioDesktop d = desktop();
  d.reveal({"/music/Bản thu 1.wav", "/music/a#b.midi.jsonl"});
  ASSERT_TRUE(spinUntil([&] { return !fm.calls.empty(); }));
  EXPECT_EQ(fm.calls[0], (std::vector<std::string>{"file:///music/B%E1%BA%A3n%20thu%201.wav",
                                                   "file:///music/a%23b.midi.jsonl"}));
  spinFor(100ms);
  EXPECT_TRUE(launched.empty());
}

TEST_F(DesktopTest, WithoutAFileManagerTheFolderOpens) {
  GioDesktop d = desktop();
  d.reveal({"/music/take one.wav"});
  ASSERT_TRUE(spinUntil([&] { return !launched.empty(); }));
  EXPECT_EQ(launched, (std::vector<std::string>{"file:///music"}));
}

TEST_F(DesktopTest, ASilentFileManagerTimesOutIntoTheFolder) {
  FakeFileManager fm(bus.address(), false);
  GioDesktop d = desktop(200ms);
  d.reveal({"/music/x.wav"});
  ASSERT_TRUE(spinUntil([&] { return !launched.empty(); }));
  EXPECT_EQ(fm.calls.size(), 1u);
  EXPECT_EQ(launched, (std::vector<std::string>{"file:///music"}));
}

TEST_F(DesktopTest, OpenRunsOnTheMainThreadWithTheFilesURI) {
  GioDesktop d = desktop();
  d.open("/music/a b.wav");
  EXPECT_TRUE(launched.empty());  // posted, not run inside open
  ASSERT_TRUE(spinUntil([&] { return !launched.empty(); }));
  EXPECT_EQ(launched, (std::vector<std::string>{"file:///music/a%20b.wav"}));
}

TEST(FileURI, OnlyAbsolutePaths) {
  EXPECT_EQ(fileURI("/a/ü ?.wav"), "file:///a/%C3%BC%20%3F.wav");
  EXPECT_EQ(fileURI("relative.wav"), "");
}

}  // namespace
}  // namespace ondrel
