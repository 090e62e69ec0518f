/*
 * Builds the menu bar as a GMenu from tables of bilingual items, and installs the actions those
 * items name. The two halves meet only by name: an item points to "app." plus its action, while
 * installMenuActions registers the bare name, so both must use the same constant. Containers take
 * their own reference to what is added, so the builders drop theirs straight after.
 */
#include "shell/menus/menu_model.h"

#include <vector>

#include <gio/gio.h>

namespace ondrel {

namespace {

struct Item {
  const char* action;
  const char* en;
  const char* vi;
  const char* accel;  // GTK accelerator text; nullptr: none
};

using Section = std::vector<Item>;

// Each inner list becomes an untitled section, which GTK sets apart with a separator. The caller
// owns the returned menu.
GMenu* submenu(const std::vector<Section>& sections, bool en) {
  GMenu* menu = g_menu_new();
  for (const Section& section : sections) {
    GMenu* part = g_menu_new();
    for (const Item& item : section) {
      const std::string detailed = std::string("app.") + item.action;
      GMenuItem* entry = g_menu_item_new(en ? item.en : item.vi, detailed.c_str());
      // Items without a shortcut carry no "accel" attribute at all.
      if (item.accel) g_menu_item_set_attribute(entry, "accel", "s", item.accel);
      g_menu_append_item(part, entry);
      g_object_unref(entry);
    }
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
    g_object_unref(part);
  }
  return menu;
}

// Takes over the caller's reference: afterwards the bar alone keeps the submenu alive.
void appendSubmenu(GMenu* bar, const char* title, GMenu* menu) {
  g_menu_append_submenu(bar, title, G_MENU_MODEL(menu));
  g_object_unref(menu);
}

// The stored handler must not be empty, since calling an empty std::function throws.
void activate(GSimpleAction*, GVariant*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

void release(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool showsUpdateItem(bool updatesEnabled, bool testMode) { return updatesEnabled && !testMode; }

GMenu* buildMenuModel(const MenuOptions& options) {
  namespace a = menu_action;
  // Any language but "en" gives the Vietnamese labels.
  const bool en = options.lang == "en";

  Section about = {{a::about, "About Ondrel", "Giới thiệu Ondrel", nullptr}};
  // The update item joins the About section, so leaving it out leaves no empty section behind.
  if (options.updateItem) about.push_back({a::checkUpdates, "Check for Updates…", "Kiểm tra cập nhật…", nullptr});
  const std::vector<Section> app = {
      about,
      {{a::openInBrowser, "Open the interface in a browser", "Mở giao diện trong trình duyệt", nullptr}},
      {{a::quit, "Quit Ondrel", "Thoát Ondrel", "<Primary>q"}},
  };
  const std::vector<Section> edit = {
      {{a::undo, "Undo", "Hoàn tác", "<Primary>z"}, {a::redo, "Redo", "Làm lại", "<Primary><Shift>z"}},
      {{a::cut, "Cut", "Cắt", "<Primary>x"},
       {a::copy, "Copy", "Sao chép", "<Primary>c"},
       {a::paste, "Paste", "Dán", "<Primary>v"},
       {a::selectAll, "Select All", "Chọn tất cả", "<Primary>a"}},
  };
  const std::vector<Section> flute = {
      {{a::bluetooth, "Connect Bluetooth…", "Kết nối Bluetooth…", "<Primary>b"},
       {a::rescan, "Rescan devices", "Quét lại thiết bị", nullptr}},
      {{a::openRecordings, "Open the recordings folder", "Mở thư mục bản thu", nullptr},
       {a::reloadUI, "Reload the interface", "Tải lại giao diện", "<Primary>r"}},
  };
  const std::vector<Section> window = {{{a::minimize, "Minimize", "Thu nhỏ", "<Primary>m"}}};

  GMenu* bar = g_menu_new();
  appendSubmenu(bar, "Ondrel", submenu(app, en));
  appendSubmenu(bar, en ? "Edit" : "Sửa", submenu(edit, en));
  appendSubmenu(bar, en ? "Instrument" : "Sáo", submenu(flute, en));
  appendSubmenu(bar, en ? "Window" : "Cửa sổ", submenu(window, en));
  // The caller owns the bar and must release it.
  return bar;
}

void replaceMenuItems(GMenu* shown, GMenu* fresh) {
  // The shown model is emptied and refilled rather than exchanged, so a menu bar bound to it
  // follows the change by itself.
  g_menu_remove_all(shown);
  GMenuModel* model = G_MENU_MODEL(fresh);
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    // Copies the item's attributes and its links, so the submenus are shared with fresh, which the
    // caller may release afterwards.
    GMenuItem* item = g_menu_item_new_from_model(model, i);
    g_menu_append_item(shown, item);
    g_object_unref(item);
  }
}

void installMenuActions(GActionMap* map, const std::map<std::string, std::function<void()>>& handlers) {
  for (const auto& [name, handler] : handlers) {
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    // Each action gets its own heap copy of the handler, deleted by release when the connection
    // goes. The map passed in may be temporary, but whatever a handler captures by reference must
    // outlive the action.
    g_signal_connect_data(action, "activate", G_CALLBACK(activate), new std::function<void()>(handler), release,
                          GConnectFlags(0));
    // Adding a name the map already has replaces the earlier action.
    g_action_map_add_action(map, G_ACTION(action));
    g_object_unref(action);
  }
}

}  // namespace ondrel
