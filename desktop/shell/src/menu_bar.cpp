// The application menu bar on the main window and its shortcuts.
#include "menu_bar.hpp"

#include <cstdint>

namespace orvane::desktop_shell {
namespace {

using desktop_state::main::MenuEntry;
using desktop_state::main::StandardAction;

constexpr const char* entry_key = "pellum-menu-entry";

struct Accelerator {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};

Accelerator parse(const std::string& text) {
  Accelerator a;
  if (!text.empty()) gtk_accelerator_parse(text.c_str(), &a.key, &a.mods);
  return a;
}

bool matches(const std::string& accelerator, const GdkEventKey& key) {
  const Accelerator a = parse(accelerator);
  if (a.key == 0) return false;
  const guint mask = gtk_accelerator_get_default_mod_mask();
  return gdk_keyval_to_lower(key.keyval) == gdk_keyval_to_lower(a.key) && (key.state & mask) == (a.mods & mask);
}

// Shown beside the text only: the window's own accelerators would act before the page
// had the key.
void show_accelerator(GtkWidget* item, const std::string& accelerator) {
  const Accelerator a = parse(accelerator);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (a.key != 0 && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), a.key, a.mods);
}

void name_for_assistive_technology(GtkWidget* widget, const std::string& id) {
  gtk_widget_set_name(widget, id.c_str());
  if (AtkObject* accessible = gtk_widget_get_accessible(widget)) atk_object_set_accessible_id(accessible, id.c_str());
}

}  // namespace

void MenuBar::set(const desktop_state::main::AppMenu& menu, std::function<void(std::string_view)> on_item,
                  std::function<void()> on_open) {
  menu_ = menu;
  on_item_ = std::move(on_item);
  on_open_ = std::move(on_open);
  draw();
}

bool MenuBar::set_entry(std::string_view id, std::string_view label, bool enabled) {
  bool found = false;
  for (auto& submenu : menu_.submenus)
    for (auto& entry : submenu.entries)
      if (entry.kind == MenuEntry::Kind::item && entry.id == id) {
        entry.label = std::string(label);
        entry.enabled = enabled;
        found = true;
      }
  if (const auto at = items_.find(id); at != items_.end()) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(at->second), std::string(label).c_str());
    gtk_widget_set_sensitive(at->second, enabled);
  }
  return found;
}

void MenuBar::attach(GtkWidget* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box_);
  gtk_widget_show(box_);
  // After the window's own handling: the web view gives back the keys its page left.
  g_signal_connect_after(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer data) {
                           return static_cast<MenuBar*>(data)->take_key(*key) ? TRUE : FALSE;
                         }),
                         this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* bar = static_cast<MenuBar*>(data);
                     bar->window_ = nullptr;
                     bar->view_ = nullptr;
                     bar->box_ = nullptr;
                     bar->bar_ = nullptr;
                     bar->items_.clear();
                   }),
                   this);
  draw();
}

GtkWidget* MenuBar::entry_widget(const MenuEntry& entry) {
  if (entry.kind == MenuEntry::Kind::separator) return gtk_separator_menu_item_new();
  GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
  show_accelerator(item, entry.accelerator);
  gtk_widget_set_sensitive(item, entry.enabled);
  if (entry.kind == MenuEntry::Kind::item) {
    name_for_assistive_technology(item, entry.id);
    items_[entry.id] = item;
  }
  // The entry is found again by its place in the model when the item is chosen.
  g_object_set_data(G_OBJECT(item), entry_key, const_cast<MenuEntry*>(&entry));
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer data) {
                     const auto* chosen = static_cast<const MenuEntry*>(g_object_get_data(G_OBJECT(widget), entry_key));
                     if (chosen != nullptr) static_cast<MenuBar*>(data)->activate(*chosen);
                   }),
                   this);
  return item;
}

void MenuBar::draw() {
  if (box_ == nullptr) return;
  if (bar_ != nullptr) gtk_widget_destroy(bar_);
  items_.clear();
  bar_ = nullptr;
  if (menu_.submenus.empty()) return;
  bar_ = gtk_menu_bar_new();
  for (const auto& submenu : menu_.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (const MenuEntry& entry : submenu.entries) gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry_widget(entry));
    g_signal_connect(menu, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* bar = static_cast<MenuBar*>(data);
                       if (bar->on_open_) bar->on_open_();
                     }),
                     this);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar_), top);
  }
  gtk_box_pack_start(GTK_BOX(box_), bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(bar_);
}

void MenuBar::activate(const MenuEntry& entry) {
  if (!entry.enabled) return;
  if (entry.kind == MenuEntry::Kind::standard) return run(entry.action);
  // A copy: the handler may replace the model this entry lives in.
  const std::string id = entry.id;
  if (on_item_) on_item_(id);
}

bool MenuBar::take_key(const GdkEventKey& key) {
  if (window_ == nullptr) return false;
  for (const auto& submenu : menu_.submenus)
    for (const MenuEntry& entry : submenu.entries)
      if (entry.kind != MenuEntry::Kind::separator && entry.enabled && matches(entry.accelerator, key)) {
        activate(entry);
        return true;
      }
  for (const auto& extra : menu_.keys)
    if (matches(extra.accelerator, key)) {
      run(extra.action);
      return true;
    }
  return false;
}

void MenuBar::run(StandardAction action) {
  if (window_ == nullptr) return;
  GtkWindow* window = GTK_WINDOW(window_);
  const auto edit = [this](const char* command) {
    if (view_ != nullptr) webkit_web_view_execute_editing_command(view_, command);
  };
  GdkWindow* gdk = gtk_widget_get_window(window_);
  const auto state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
  switch (action) {
    case StandardAction::hide:
      gtk_widget_hide(window_);
      break;
    case StandardAction::close_window:
      // As the window manager's close: the application decides (the main window hides).
      gtk_window_close(window);
      break;
    case StandardAction::undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardAction::redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardAction::cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardAction::copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardAction::paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardAction::select_all:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardAction::full_screen:
      if ((state & GDK_WINDOW_STATE_FULLSCREEN) != 0)
        gtk_window_unfullscreen(window);
      else
        gtk_window_fullscreen(window);
      break;
    case StandardAction::minimize:
      gtk_window_iconify(window);
      break;
    case StandardAction::maximize:
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
  }
}

}  // namespace orvane::desktop_shell
