/*
 * Settles the window's size first and its position second, because centring and clamping both need
 * the final size. A saved position is tested against the screens; when none holds it, the first
 * screen is used and the frame is centred there.
 */
#include "shell/window/window_placement.h"

#include <algorithm>

namespace ondrel {

namespace {

// The screen holding enough of the top edge of a window at (x, y), wide `width`.
const ScreenArea* screenHolding(const std::vector<ScreenArea>& screens, int x, int y, int width) {
  for (const ScreenArea& s : screens) {
    const int left = std::max(x, s.x), right = std::min(x + width, s.x + s.width);
    const int top = std::max(y, s.y), bottom = std::min(y + kVisibleHeight, s.y + s.height);
    // Both differences go negative when the band misses the screen, so no separate overlap test is
    // needed. A window narrower than kVisibleWidth must show its full width instead.
    if (right - left >= std::min(kVisibleWidth, width) && bottom - top >= kVisibleHeight) return &s;
  }
  return nullptr;
}

// The start edge wins when the size exceeds the length: 1200 wide on a screen from 0 to 1024 gives
// max(0, -176) = 0, so the top left corner stays on the screen.
int clampInto(int at, int size, int start, int length) {
  return std::max(start, std::min(at, start + length - size));
}

}  // namespace

WindowFrame placeWindow(const std::optional<WindowFrame>& saved, const std::vector<ScreenArea>& screens, int instance,
                        WindowSize preferred, WindowSize minimum) {
  WindowFrame f;
  f.width = saved ? std::max(saved->width, minimum.width) : preferred.width;
  f.height = saved ? std::max(saved->height, minimum.height) : preferred.height;
  if (screens.empty()) {
    if (saved) {
      f.x = saved->x;
      f.y = saved->y;
    }
    return f;
  }
  const ScreenArea* screen = saved && saved->x && saved->y ? screenHolding(screens, *saved->x, *saved->y, f.width) : nullptr;
  const bool kept = screen != nullptr;
  if (!screen) screen = &screens.front();
  // No larger than the work area, unless the smallest usable window is.
  f.width = std::max(minimum.width, std::min(f.width, screen->width));
  f.height = std::max(minimum.height, std::min(f.height, screen->height));
  int x = kept ? *saved->x : screen->x + (screen->width - f.width) / 2;
  int y = kept ? *saved->y : screen->y + (screen->height - f.height) / 2;
  const int step = std::max(0, instance) * kInstanceStep;
  // The step precedes the clamp, so it cannot push the frame past the right or bottom edge while
  // the frame fits.
  x += step;
  y += step;
  f.x = clampInto(x, f.width, screen->x, screen->width);
  f.y = clampInto(y, f.height, screen->y, screen->height);
  return f;
}

}  // namespace ondrel
