// Where the main window opens: a saved frame kept only while it is on a
// screen, every frame fitted to the work area, further instances moved.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "shell/window/window_placement.h"

namespace ondrel {
namespace {

constexpr WindowSize kPreferred{1280, 820};
// Raises a smaller saved size: 300 × 200 comes out as 1000 × 700, with its position 10, 10 kept.
constexpr WindowSize kMinimum{1000, 700};

// A WindowFrame's braces read width, height, x, y, whereas a ScreenArea puts x and y first.
struct PlacementCase {
  const char* what;
  std::optional<WindowFrame> saved;
  std::vector<ScreenArea> screens;
  // Counted from 0; each step shifts the frame 32 right and down, so instance 2 turns 40, 60 into
  // 104, 124.
  int instance;
  WindowFrame expected;
};

TEST(WindowPlacement, KeepsWhatIsOnAScreenFitsTheWorkAreaAndMovesFurtherInstances) {
  const ScreenArea hd{0, 0, 1920, 1050};
  const ScreenArea small{0, 24, 1024, 744};  // 1024 × 768 with a top panel
  const ScreenArea right{1920, 0, 1280, 1024};
  // Centring gives (1920 - 1280) / 2 = 320 and (1050 - 820) / 2 = 115. The frame saved above the
  // top is centred at its own size, although its lower 300 rows still reach the screen. The corner
  // frame already ends at 1920, 1050, so a shift has no room and the position stays.
  const std::vector<PlacementCase> cases = {
      {"default, centred", std::nullopt, {hd}, 0, {1280, 820, 320, 115}},
      {"default on a 1024 × 768 screen", std::nullopt, {small}, 0, {1024, 744, 0, 24}},
      {"saved and on the screen", WindowFrame{1100, 760, 40, 60}, {hd}, 0, {1100, 760, 40, 60}},
      {"saved off to the right of a lone screen", WindowFrame{1280, 820, 2600, 100}, {small}, 0, {1024, 744, 0, 24}},
      {"saved on the second screen", WindowFrame{1200, 800, 2000, 50}, {hd, right}, 0, {1200, 800, 2000, 50}},
      {"saved above the screen's top", WindowFrame{1200, 800, 100, -500}, {hd}, 0, {1200, 800, 360, 125}},
      {"saved too small", WindowFrame{300, 200, 10, 10}, {hd}, 0, {1000, 700, 10, 10}},
      {"a second instance", std::nullopt, {hd}, 1, {1280, 820, 352, 147}},
      {"a third instance of a saved frame", WindowFrame{1100, 760, 40, 60}, {hd}, 2, {1100, 760, 104, 124}},
      {"a second instance at the screen's corner", WindowFrame{1280, 820, 640, 230}, {hd}, 1, {1280, 820, 640, 230}},
      {"no screen known", WindowFrame{1100, 760, 40, 60}, {}, 1, {1100, 760, 40, 60}},
  };
  for (const PlacementCase& c : cases) {
    const WindowFrame f = placeWindow(c.saved, c.screens, c.instance, kPreferred, kMinimum);
    // EXPECT rather than ASSERT, so one wrong field does not hide the others or the later rows.
    EXPECT_EQ(f.width, c.expected.width) << c.what;
    EXPECT_EQ(f.height, c.expected.height) << c.what;
    EXPECT_EQ(f.x, c.expected.x) << c.what;
    EXPECT_EQ(f.y, c.expected.y) << c.what;
  }
}

}  // namespace
}  // namespace ondrel
