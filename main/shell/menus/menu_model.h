#pragma once
// The menu bar as a GIO menu model with its actions: "Ondrel" (the
// application's items), Edit, Instrument (the wind controller; "Sáo") and
// Window, in Vietnamese or English, each item naming an "app." action and,
// where it has one, its accelerator.
// GIO only, so a headless run builds it too; a windowed run shows it as the
// window's menu bar. Main thread only.

#include <functional>
#include <map>
#include <string>

typedef struct _GActionMap GActionMap;
typedef struct _GMenu GMenu;

namespace ondrel {

// Action names, as the menu names them without the "app." prefix.
namespace menu_action {
inline constexpr const char* about = "about";
inline constexpr const char* checkUpdates = "check-updates";
inline constexpr const char* openInBrowser = "open-in-browser";
inline constexpr const char* quit = "quit";
inline constexpr const char* undo = "undo";
inline constexpr const char* redo = "redo";
inline constexpr const char* cut = "cut";
inline constexpr const char* copy = "copy";
inline constexpr const char* paste = "paste";
inline constexpr const char* selectAll = "select-all";
inline constexpr const char* bluetooth = "bluetooth";
inline constexpr const char* rescan = "rescan";
inline constexpr const char* openRecordings = "open-recordings";
inline constexpr const char* reloadUI = "reload-ui";
inline constexpr const char* minimize = "minimize";
}  // namespace menu_action

struct MenuOptions {
  std::string lang = "vi";   // "en" for English, anything else Vietnamese
  bool updateItem = false;   // "Check for Updates…" (showsUpdateItem)
};

// The update item is offered only when updating is configured, never in
// test mode.
bool showsUpdateItem(bool updatesEnabled, bool testMode);

// A new menu bar model (the caller owns the reference).
GMenu* buildMenuModel(const MenuOptions& options);

// Replaces every item of `shown` (a menu bar in use) with those of `fresh`,
// so that whoever shows `shown` follows at once (a language switch).
void replaceMenuItems(GMenu* shown, GMenu* fresh);

// Adds one GSimpleAction per handler to `map` (a GApplication), replacing
// actions of the same name.
void installMenuActions(GActionMap* map, const std::map<std::string, std::function<void()>>& handlers);

}  // namespace ondrel
