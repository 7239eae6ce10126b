// The application menu bar in GTK: a `GtkMenuBar` above the main window's web view,
// drawn from the application's model, with its shortcuts taken only from the keys the
// page leaves (the web view hands those back to the window), as a menu bar's key
// equivalents reach the page first. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "orvane/desktop_state/app_menu_bar.hpp"

namespace orvane::desktop_shell {

class MenuBar {
 public:
  MenuBar() = default;
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  // Takes the model and its hooks; the bar is (re)drawn on the attached window.
  void set(const desktop_state::main::AppMenu& menu, std::function<void(std::string_view)> on_item,
           std::function<void()> on_open);
  bool set_entry(std::string_view id, std::string_view label, bool enabled);

  // Makes the main window's content: a vertical box with `view`, the bar above it once
  // there is one, and the window's handler of the keys the page leaves.
  void attach(GtkWidget* window, WebKitWebView* view);

  // A key the page left: the shortcut of an enabled entry acts. True when one did.
  bool take_key(const GdkEventKey& key);

 private:
  void draw();
  void run(desktop_state::main::StandardAction action);
  void activate(const desktop_state::main::MenuEntry& entry);
  GtkWidget* entry_widget(const desktop_state::main::MenuEntry& entry);

  desktop_state::main::AppMenu menu_;
  std::function<void(std::string_view)> on_item_;
  std::function<void()> on_open_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* bar_ = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items_;
};

}  // namespace orvane::desktop_shell
