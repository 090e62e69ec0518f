#pragma once
// Where the main window opens: its saved frame when that still lies on a
// screen, centred otherwise, never larger than the screen's work area (a
// 1024 × 768 screen included), and moved down and right for each further
// instance of the program so that two windows never cover each other
// exactly. Pure arithmetic, no display: the window module hands it the
// screens' work areas. Any thread.

#include <optional>
#include <vector>

#include "shell/defaults/user_defaults.h"

namespace ondrel {

struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};

struct WindowSize {
  int width = 0, height = 0;
};

// How far each further instance is moved, right and down.
inline constexpr int kInstanceStep = 32;
// How much of a saved window's top edge must lie on a screen for its
// position to be kept.
inline constexpr int kVisibleWidth = 120, kVisibleHeight = 40;

// `screens`: the work areas, the primary one first (none: the position is
// left to the window manager). `instance`: 0 for the first program running.
// The result's x and y are empty when the window manager places it.
WindowFrame placeWindow(const std::optional<WindowFrame>& saved, const std::vector<ScreenArea>& screens, int instance,
                        WindowSize preferred, WindowSize minimum);

}  // namespace ondrel
