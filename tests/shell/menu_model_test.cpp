// The menu bar model in both languages: titles, sections, actions and
// accelerators, the update item's rule, the language read from the user
// defaults, and the actions the menu items trigger.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

#include "shell/defaults/user_defaults.h"
#include "shell/menus/menu_model.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::TempDir;

// One menu item as shown: its title, action and accelerator ("" for none),
// or "—" for a separator between sections.
struct Shown {
  std::string title, action, accel;
  // Memberwise equality lets the tests compare whole item lists in one expectation.
  bool operator==(const Shown&) const = default;
};

// Lets GoogleTest print readable items when such a comparison fails.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "{" << s.title << ", " << s.action << ", " << s.accel << "}";
}

// Returns "" when the item lacks the attribute or it is not a string, which is how an item without
// an accelerator reads. GLib hands over a newly allocated string for the "s" format, so it is
// copied and then freed.
std::string attribute(GMenuModel* model, int i, const char* name) {
  gchar* value = nullptr;
  if (!g_menu_model_get_item_attribute(model, i, name, "s", &value)) return "";
  std::string out = value;
  g_free(value);
  return out;
}

struct Menu {
  std::string title;
  std::vector<Shown> items;
};

// Flattens the bar into plain values that stay usable after the model is released. It walks bar,
// submenu, section and item in turn. The bar is only borrowed, but each link fetched on the way
// comes with its own reference, which has to be dropped.
std::vector<Menu> read(GMenu* bar) {
  std::vector<Menu> out;
  GMenuModel* model = G_MENU_MODEL(bar);
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    Menu menu{attribute(model, i, G_MENU_ATTRIBUTE_LABEL), {}};
    GMenuModel* sub = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU);
    EXPECT_TRUE(sub) << menu.title;
    // Skipping a menu without a submenu avoids a null model below. The menu is then missing from
    // the result, so the tests' count of four also fails.
    if (!sub) continue;
    for (int s = 0; s < g_menu_model_get_n_items(sub); ++s) {
      GMenuModel* section = g_menu_model_get_item_link(sub, s, G_MENU_LINK_SECTION);
      EXPECT_TRUE(section);
      if (!section) continue;
      // Sections carry no separator item of their own, so one is added before each section except
      // the first.
      if (s > 0) menu.items.push_back({"—", "", ""});
      for (int k = 0; k < g_menu_model_get_n_items(section); ++k)
        menu.items.push_back({attribute(section, k, G_MENU_ATTRIBUTE_LABEL),
                              attribute(section, k, G_MENU_ATTRIBUTE_ACTION), attribute(section, k, "accel")});
      g_object_unref(section);
    }
    g_object_unref(sub);
    out.push_back(menu);
  }
  return out;
}

// The caller owns the model that buildMenuModel returns. Releasing it here is fine because read
// has copied the strings.
std::vector<Menu> build(const std::string& lang, bool updates) {
  GMenu* bar = buildMenuModel({lang, updates});
  auto out = read(bar);
  g_object_unref(bar);
  return out;
}

TEST(MenuModel, EnglishBar) {
  const auto menus = build("en", true);
  ASSERT_EQ(menus.size(), 4u);
  EXPECT_EQ(menus[0].title, "Ondrel");
  EXPECT_EQ(menus[0].items, (std::vector<Shown>{{"About Ondrel", "app.about", ""},
                                                {"Check for Updates…", "app.check-updates", ""},
                                                {"—", "", ""},
                                                {"Open the interface in a browser", "app.open-in-browser", ""},
                                                {"—", "", ""},
                                                {"Quit Ondrel", "app.quit", "<Primary>q"}}));
  EXPECT_EQ(menus[1].title, "Edit");
  EXPECT_EQ(menus[1].items, (std::vector<Shown>{{"Undo", "app.undo", "<Primary>z"},
                                                {"Redo", "app.redo", "<Primary><Shift>z"},
                                                {"—", "", ""},
                                                {"Cut", "app.cut", "<Primary>x"},
                                                {"Copy", "app.copy", "<Primary>c"},
                                                {"Paste", "app.paste", "<Primary>v"},
                                                {"Select All", "app.select-all", "<Primary>a"}}));
  EXPECT_EQ(menus[2].title, "Instrument");
  EXPECT_EQ(menus[2].items, (std::vector<Shown>{{"Connect Bluetooth…", "app.bluetooth", "<Primary>b"},
                                                {"Rescan devices", "app.rescan", ""},
                                                {"—", "", ""},
                                                {"Open the recordings folder", "app.open-recordings", ""},
                                                {"Reload the interface", "app.reload-ui", "<Primary>r"}}));
  EXPECT_EQ(menus[3].title, "Window");
  // A single section, hence no separator.
  EXPECT_EQ(menus[3].items, (std::vector<Shown>{{"Minimize", "app.minimize", "<Primary>m"}}));
}

TEST(MenuModel, VietnameseBarHasTheSameActionsAndKeys) {
  const auto vi = build("vi", true);
  const auto en = build("en", true);
  ASSERT_EQ(vi.size(), 4u);
  EXPECT_EQ(vi[0].title, "Ondrel");
  EXPECT_EQ(vi[1].title, "Sửa");
  EXPECT_EQ(vi[2].title, "Sáo");
  EXPECT_EQ(vi[3].title, "Cửa sổ");
  std::vector<std::string> titles;
  for (std::size_t m = 0; m < vi.size(); ++m) {
    // Stops the test before items are paired by index. Separators take part in the comparison too,
    // with an empty action and accelerator on both sides.
    ASSERT_EQ(vi[m].items.size(), en[m].items.size());
    for (std::size_t i = 0; i < vi[m].items.size(); ++i) {
      EXPECT_EQ(vi[m].items[i].action, en[m].items[i].action);
      EXPECT_EQ(vi[m].items[i].accel, en[m].items[i].accel);
      titles.push_back(vi[m].items[i].title);
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "Giới thiệu Ondrel", "Kiểm tra cập nhật…", "—", "Mở giao diện trong trình duyệt", "—",
                        "Thoát Ondrel", "Hoàn tác", "Làm lại", "—", "Cắt", "Sao chép", "Dán", "Chọn tất cả",
                        "Kết nối Bluetooth…", "Quét lại thiết bị", "—", "Mở thư mục bản thu", "Tải lại giao diện",
                        "Thu nhỏ"}));
}

TEST(MenuModel, UpdateItemOnlyWhenEnabledAndNotInTestMode) {
  EXPECT_TRUE(showsUpdateItem(true, false));
  EXPECT_FALSE(showsUpdateItem(true, true));
  EXPECT_FALSE(showsUpdateItem(false, false));
  EXPECT_FALSE(showsUpdateItem(false, true));
  // Without it the separator follows "About" directly.
  const auto menus = build("en", false);
  ASSERT_GE(menus[0].items.size(), 2u);
  EXPECT_EQ(menus[0].items[0].title, "About Ondrel");
  EXPECT_EQ(menus[0].items[1].title, "—");
}

TEST(MenuModel, LanguageFromTheUserDefaults) {
  // Empty content, an unknown language, the wrong case and a number all fall back to Vietnamese;
  // the exact text "en" gives English.
  for (const char* stored : {"", R"({"lang": "fr"})", R"({"lang": "EN"})", R"({"lang": 1})", R"({"lang": "en"})"}) {
    // Created inside the loop so that each stored text gets a directory of its own.
    TempDir dir;
    const auto file = dir.write("user-defaults.json", stored);
    const std::string lang = UserDefaults(file).lang();
    const auto menus = build(lang, false);
    const bool english = std::string(stored) == R"({"lang": "en"})";
    EXPECT_EQ(menus[2].title, english ? "Instrument" : "Sáo") << stored;
    EXPECT_EQ(menus[0].items[0].title, english ? "About Ondrel" : "Giới thiệu Ondrel") << stored;
  }
}

TEST(MenuModel, ALanguageSwitchReplacesTheShownItems) {
  GMenu* shown = buildMenuModel({"vi", false});
  int changes = 0;
  // The unary plus turns the captureless lambda into the plain function pointer that G_CALLBACK
  // casts. Since it cannot capture, the counter arrives through the user data pointer, and it must
  // live as long as signals can fire.
  g_signal_connect(shown, "items-changed", G_CALLBACK(+[](GMenuModel*, int, int, int, gpointer n) {
                     ++*static_cast<int*>(n);
                   }),
                   &changes);
  GMenu* fresh = buildMenuModel({"en", false});
  replaceMenuItems(shown, fresh);
  // Released before the shown menu is read, so the items must survive without the caller's
  // reference to the model they came from.
  g_object_unref(fresh);
  const auto menus = read(shown);
  // At least one signal is required, not an exact number, so the test does not depend on how many
  // steps the replacement takes.
  EXPECT_GT(changes, 0);
  ASSERT_EQ(menus.size(), 4u);
  EXPECT_EQ(menus[2].title, "Instrument");
  EXPECT_EQ(menus[2].items[0], (Shown{"Connect Bluetooth…", "app.bluetooth", "<Primary>b"}));
  EXPECT_EQ(menus[3].items[0].title, "Minimize");
  g_object_unref(shown);
}

TEST(MenuModel, EveryItemReachesItsHandler) {
  GSimpleActionGroup* group = g_simple_action_group_new();
  std::vector<std::string> ran;
  std::map<std::string, std::function<void()>> handlers;
  GMenu* bar = buildMenuModel({"en", true});
  // Menu items name actions with the "app." prefix, while the handlers are keyed by the bare name,
  // so four characters are cut off: "app.quit" becomes "quit". Separators have no action and are
  // skipped.
  std::vector<std::string> actions;
  for (const Menu& m : read(bar))
    for (const Shown& s : m.items)
      if (!s.action.empty()) actions.push_back(s.action.substr(4));
  g_object_unref(bar);
  // The name is captured by value because the loop variable is a reference used after the loop;
  // ran is shared by reference so that all handlers write to one list.
  for (const auto& a : actions) handlers[a] = [&ran, a] { ran.push_back(a); };
  installMenuActions(G_ACTION_MAP(group), handlers);
  for (const auto& a : actions) g_action_group_activate_action(G_ACTION_GROUP(group), a.c_str(), nullptr);
  // Comparing the lists in order shows that each action ran its own handler exactly once.
  EXPECT_EQ(ran, actions);
  // Installing again (a language switch) replaces, never doubles, a handler.
  installMenuActions(G_ACTION_MAP(group), handlers);
  // Clears the first round, so a handler connected twice would show up as two "quit" entries.
  ran.clear();
  g_action_group_activate_action(G_ACTION_GROUP(group), menu_action::quit, nullptr);
  EXPECT_EQ(ran, std::vector<std::string>{"quit"});
  g_object_unref(group);
}

}  // namespace
}  // namespace ondrel
