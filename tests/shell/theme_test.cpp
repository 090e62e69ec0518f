// Themes with a fake desktop preference: the colour and the toolkit's dark
// variant for each theme, "system" answered later, stale answers, and the
// fallback to the toolkit's own setting.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "shell/theme/theme.h"

namespace ondrel {
namespace {

// Checks how ThemeController turns a theme name into a colour and a toolkit dark variant. The fake
// source keeps each answer callback instead of calling it, so a test decides when, and in which
// order, the desktop replies. Rig connects the controller to that source and records in Seen what
// it passes out. "dark", "light" and unknown names take effect inside apply(), while "system"
// waits for the stored callback to be called.
class FakeScheme final : public ColourSchemeSource {
 public:
  void query(Answer answer) override { pending.push_back(std::move(answer)); }
  std::vector<Answer> pending;
};

struct Seen {
  // An empty entry means that neither variant is forced and the toolkit's own setting stands.
  std::vector<std::optional<bool>> variants;
  std::vector<Rgb> colours;
};

// The callbacks capture `this`, so a Rig has to stay where it was built. `theme` comes last
// because its initializer uses `scheme` and its callbacks use the other members.
struct Rig {
  std::shared_ptr<FakeScheme> scheme = std::make_shared<FakeScheme>();
  Seen seen;
  bool toolkitDark = false;
  ThemeController theme{scheme,
                        {[this](std::optional<bool> v) { seen.variants.push_back(v); },
                         [this](Rgb c) { seen.colours.push_back(c); }, [this] { return toolkitDark; }}};
};

TEST(Theme, ColoursAndHexText) {
  EXPECT_EQ(kDarkColour.hex(), "#040807");
  EXPECT_EQ(kLightColour.hex(), "#F0EBDD");
  EXPECT_EQ(themeColour("dark", false), kDarkColour);
  EXPECT_EQ(themeColour("light", true), kLightColour);
  EXPECT_EQ(themeColour("system", true), kDarkColour);
  EXPECT_EQ(themeColour("system", false), kLightColour);
  EXPECT_EQ(themeColour("blue", true), kLightColour);
}

TEST(Theme, FixedThemesApplyAtOnce) {
  struct Row {
    const char* theme;
    std::optional<bool> variant;
    Rgb colour;
  };
  for (const Row& r : {Row{"dark", true, kDarkColour}, Row{"light", false, kLightColour},
                       Row{"blue", std::nullopt, kLightColour}, Row{"", std::nullopt, kLightColour}}) {
    Rig rig;
    // Set against the expected result: if "blue" fell back to the toolkit, it would come out dark
    // instead of light.
    rig.toolkitDark = true;
    rig.theme.apply(r.theme);
    EXPECT_TRUE(rig.scheme->pending.empty()) << r.theme;
    EXPECT_EQ(rig.seen.variants, std::vector<std::optional<bool>>{r.variant}) << r.theme;
    EXPECT_EQ(rig.seen.colours, std::vector<Rgb>{r.colour}) << r.theme;
  }
}

TEST(Theme, SystemFollowsTheDesktopsAnswer) {
  struct Row {
    std::optional<bool> answer;
    bool toolkitDark;
    Rgb colour;
  };
  // In the first two rows the toolkit disagrees with the desktop, which shows that the answer
  // wins. The last two differ in toolkitDark alone, which then decides the colour.
  for (const Row& r : {Row{true, false, kDarkColour}, Row{false, true, kLightColour},
                       Row{std::nullopt, true, kDarkColour}, Row{std::nullopt, false, kLightColour}}) {
    Rig rig;
    rig.toolkitDark = r.toolkitDark;
    rig.theme.apply("system");
    EXPECT_TRUE(rig.seen.colours.empty()) << "nothing changes until the desktop answers";
    ASSERT_EQ(rig.scheme->pending.size(), 1u);
    rig.scheme->pending[0](r.answer);
    EXPECT_EQ(rig.seen.colours, std::vector<Rgb>{r.colour});
    EXPECT_EQ(rig.seen.variants, std::vector<std::optional<bool>>{r.answer}) << "no answer: the toolkit's own";
  }
}

TEST(Theme, ALaterThemeMakesAPendingAnswerStale) {
  Rig rig;
  rig.theme.apply("system");
  rig.theme.apply("light");
  rig.scheme->pending[0](true);
  EXPECT_EQ(rig.seen.colours, std::vector<Rgb>{kLightColour});
  // Two "system" calls: only the second answer counts, and it is asked anew.
  rig.theme.apply("system");
  rig.theme.apply("system");
  // The fake keeps answered callbacks in the list, so the old one is still index 0 and the two new
  // queries are 1 and 2.
  ASSERT_EQ(rig.scheme->pending.size(), 3u);
  rig.scheme->pending[1](true);
  rig.scheme->pending[2](false);
  EXPECT_EQ(rig.seen.colours, (std::vector<Rgb>{kLightColour, kLightColour}));
}

TEST(Theme, AnAnswerAfterTheControllerIsGoneIsDropped) {
  auto scheme = std::make_shared<FakeScheme>();
  int colours = 0;
  {
    // `scheme` is also held outside this block, so the stored callback outlives the controller and
    // can still be called below.
    ThemeController theme(scheme, {{}, [&](Rgb) { ++colours; }, {}});
    theme.apply("system");
  }
  scheme->pending[0](true);
  EXPECT_EQ(colours, 0);
}

}  // namespace
}  // namespace ondrel
