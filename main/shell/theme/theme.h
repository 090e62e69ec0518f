#pragma once
// The window's theme: "dark" and "light" choose the toolkit's dark or light
// variant and the window colour; "system" asks the desktop (through a
// ColourSchemeSource, answered later, so the main loop never waits) and
// falls back to the toolkit's own setting. Main thread only; the toolkit is
// reached through ThemeTarget, so this needs no display.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ondrel {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  // "#RRGGBB", upper case.
  std::string hex() const;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kDarkColour{4, 8, 7};        // also the placeholder page's background
inline constexpr Rgb kLightColour{240, 235, 221};

// The colour of a theme once the desktop's preference is known (`dark` only
// matters for "system").
Rgb themeColour(const std::string& theme, bool systemDark);

// The desktop's colour-scheme preference.
class ColourSchemeSource {
 public:
  using Answer = std::function<void(std::optional<bool> prefersDark)>;
  virtual ~ColourSchemeSource() = default;
  // Answers once, later, on the main thread: true dark, false light, none
  // when nobody says (no portal, no preference).
  virtual void query(Answer answer) = 0;
};

// The desktop portal's org.freedesktop.appearance color-scheme (1 dark,
// 2 light, 0 none) on the session bus, asynchronously, with a time-out.
std::unique_ptr<ColourSchemeSource> makePortalColourScheme();

// What applying a theme changes.
struct ThemeTarget {
  // The toolkit's dark variant on or off; none: back to the toolkit's own.
  std::function<void(std::optional<bool> preferDark)> setDarkVariant;
  std::function<void(Rgb)> setBackground;
  // The toolkit's own preference, as it was before the program changed it.
  std::function<bool()> toolkitPrefersDark;
};

class ThemeController {
 public:
  ThemeController(std::shared_ptr<ColourSchemeSource> source, ThemeTarget target);

  // Applies at once, except "system", which applies when the desktop answers
  // (a later apply makes a pending answer stale).
  void apply(const std::string& theme);

 private:
  struct State;
  std::shared_ptr<ColourSchemeSource> source_;
  std::shared_ptr<State> state_;
};

}  // namespace ondrel
