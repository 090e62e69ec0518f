/*
 * Turns a theme name into calls on the ThemeTarget. Dark, light and unknown names take effect
 * inside apply, while "system" goes to the ColourSchemeSource and takes effect in its callback,
 * which first compares a generation count kept in the shared State. The portal source gets the
 * session bus and then reads the setting, both as asynchronous GIO calls that pass one
 * heap-allocated Answer along until finish calls it and frees it.
 */
#include "shell/theme/theme.h"

#include <cstdio>

#include <gio/gio.h>

namespace ondrel {

std::string Rgb::hex() const {
  // Room for seven characters and the terminating null; the dark colour 4, 8, 7 gives "#040807".
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
  return text;
}

Rgb themeColour(const std::string& theme, bool systemDark) {
  if (theme == "dark") return kDarkColour;
  if (theme == "system" && systemDark) return kDarkColour;
  return kLightColour;
}

// Held by a shared_ptr so that a pending query needs only a weak reference: once the controller is
// gone the lock fails and the answer is dropped.
struct ThemeController::State {
  ThemeTarget target;
  std::uint64_t generation = 0;
};

ThemeController::ThemeController(std::shared_ptr<ColourSchemeSource> source, ThemeTarget target)
    : source_(std::move(source)), state_(std::make_shared<State>(State{std::move(target), 0})) {}

void ThemeController::apply(const std::string& theme) {
  State& s = *state_;
  // Raised for every theme, not just "system". If "system" takes 1 and "light" then takes 2, the
  // late answer still carrying 1 no longer matches and cannot overwrite the light colours.
  const std::uint64_t generation = ++s.generation;
  if (theme == "dark" || theme == "light") {
    const bool dark = theme == "dark";
    if (s.target.setDarkVariant) s.target.setDarkVariant(dark);
    if (s.target.setBackground) s.target.setBackground(themeColour(theme, dark));
    return;
  }
  if (theme != "system" || !source_) {
    // An unknown value: no variant of our own, the light colour.
    if (s.target.setDarkVariant) s.target.setDarkVariant(std::nullopt);
    if (s.target.setBackground) s.target.setBackground(themeColour(theme, false));
    return;
  }
  source_->query([weak = std::weak_ptr<State>(state_), generation](std::optional<bool> prefersDark) {
    const auto state = weak.lock();
    if (!state || state->generation != generation) return;
    const ThemeTarget& t = state->target;
    // The desktop's answer decides the variant too, so the window follows
    // the system; without one the toolkit's own setting stands.
    if (t.setDarkVariant) t.setDarkVariant(prefersDark);
    // Without an answer the toolkit's preference picks the background, and without that callback
    // it is the light one.
    const bool dark = prefersDark ? *prefersDark : (t.toolkitPrefersDark && t.toolkitPrefersDark());
    if (t.setBackground) t.setBackground(themeColour("system", dark));
  });
}

namespace {

constexpr int kPortalTimeoutMs = 3000;

class PortalColourScheme final : public ColourSchemeSource {
 public:
  void query(Answer answer) override {
    // Travels through the C callbacks as user data. Each path must end in finish exactly once, or
    // the Answer leaks or is freed twice.
    auto* pending = new Answer(std::move(answer));
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &PortalColourScheme::gotBus, pending);
  }

 private:
  static void finish(Answer* pending, std::optional<bool> value) {
    (*pending)(value);
    delete pending;
  }

  static void gotBus(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Answer*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return finish(pending, std::nullopt);
    g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", "Read",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr,
                           &PortalColourScheme::gotReply, pending);
    // The call under way keeps its own reference to the connection, so this one can go now.
    g_object_unref(bus);
  }

  static void gotReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Answer*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    std::optional<bool> value;
    if (reply) {
      GVariant* boxed = nullptr;
      g_variant_get(reply, "(v)", &boxed);
      // Read wraps the value in one more variant than ReadOne does.
      GVariant* inner = boxed;
      // Takes the inner value before releasing its wrapper, so one reference is left at the end. A
      // number wrapped once more needs one turn, a bare number none.
      while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
      }
      if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        const guint32 scheme = g_variant_get_uint32(inner);
        // Other numbers, like a failed call or another type, leave the value empty, meaning no
        // preference.
        if (scheme == 1) value = true;
        else if (scheme == 2) value = false;
      }
      if (inner) g_variant_unref(inner);
      g_variant_unref(reply);
    }
    finish(pending, value);
  }
};

}  // namespace

std::unique_ptr<ColourSchemeSource> makePortalColourScheme() { return std::make_unique<PortalColourScheme>(); }

}  // namespace ondrel
