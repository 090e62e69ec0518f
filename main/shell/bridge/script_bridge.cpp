/*
 * Turns one page message into stored preferences and shell reactions. A value is stored in the
 * shared UserDefaults before its hook runs, so a hook that reads the defaults finds the new value.
 */
#include "shell/bridge/script_bridge.h"

#include "common/json_read.h"
#include "shell/defaults/user_defaults.h"

namespace ondrel {

ScriptBridge::ScriptBridge(UserDefaults& defaults, BridgeHooks hooks) : defaults_(defaults), hooks_(std::move(hooks)) {}

void ScriptBridge::receive(std::string_view json) {
  const auto body = parseJson(json);
  if (!body || !body->is_object()) return;
  if (const auto theme = memberString(*body, "theme")) {
    if (*theme == "dark" || *theme == "light" || *theme == "system") {
      defaults_.set("theme", *theme);
      if (hooks_.applyTheme) hooks_.applyTheme(*theme);
    }
  }
  if (const auto lang = memberString(*body, "lang")) {
    // A repeated language stops here and rebuilds nothing; a theme is stored and applied each
    // time.
    if ((*lang == "vi" || *lang == "en") && *lang != defaults_.lang()) {
      defaults_.set("lang", *lang);
      if (hooks_.rebuildMenus) hooks_.rebuildMenus();
    }
  }
}

}  // namespace ondrel
