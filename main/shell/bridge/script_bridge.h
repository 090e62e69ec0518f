#pragma once
// The page's messages to the shell (the web view's "ondrel" handler): one
// JSON object whose `theme` ("dark", "light", "system") is stored and
// applied, and whose `lang` ("vi", "en"), when it changes the language, is
// stored and rebuilds the menus. Anything else is ignored and nothing is
// answered. Main thread only.

#include <functional>
#include <string>
#include <string_view>

namespace ondrel {

class UserDefaults;

struct BridgeHooks {
  std::function<void(const std::string& theme)> applyTheme;
  std::function<void()> rebuildMenus;  // reads the new language from the defaults
};

class ScriptBridge {
 public:
  ScriptBridge(UserDefaults& defaults, BridgeHooks hooks);
  // `json`: the message as JSON text.
  void receive(std::string_view json);

 private:
  UserDefaults& defaults_;
  BridgeHooks hooks_;
};

}  // namespace ondrel
