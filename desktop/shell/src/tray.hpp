// The tray on Linux: a StatusNotifier item through libayatana-appindicator, its menu a
// GtkMenu the library exports over dbusmenu, its icon a PNG written into a private
// (0700) folder under XDG_RUNTIME_DIR that serves as the item's icon theme path, its
// title the indicator's label. Linux trays have no tooltip, no left click of their own
// and no icon rectangle. Main thread only.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_shell {

class TrayIndicator {
 public:
  // `light_template`: template images are drawn light (the desktop's theme is dark).
  static std::expected<std::shared_ptr<TrayIndicator>, desktop_state::DesktopError> create(
      const desktop_state::TraySpec& spec, bool light_template);
  ~TrayIndicator();
  TrayIndicator(const TrayIndicator&) = delete;
  TrayIndicator& operator=(const TrayIndicator&) = delete;

  const std::string& id() const { return id_; }
  desktop_state::ShellResult set_icon(const desktop_state::TrayImage& icon, bool template_image, bool light_template);
  desktop_state::ShellResult set_title(std::string_view title);
  desktop_state::ShellResult set_menu(const std::vector<desktop_state::TrayMenuEntry>& menu);
  desktop_state::ShellResult set_entry(std::string_view entry, std::string_view text, bool enabled);

  struct Pick;

 private:
  TrayIndicator(std::string id, std::filesystem::path icons, std::function<void(std::string_view)> on_pick);
  std::expected<std::string, desktop_state::DesktopError> write_icon(const desktop_state::TrayImage& icon,
                                                                     bool template_image, bool light_template);
  void* build_menu(const std::vector<desktop_state::TrayMenuEntry>& entries);

  std::string id_;
  std::filesystem::path icons_;
  std::function<void(std::string_view)> on_pick_;
  std::string secondary_;
  void* indicator_ = nullptr;  // AppIndicator
  void* menu_ = nullptr;       // GtkMenu, owned
  // The middle click's target while a new menu is set or has no entry for it: an item of
  // no menu, so the click does nothing.
  void* no_secondary_ = nullptr;  // GtkMenuItem, owned
  std::map<std::string, void*, std::less<>> items_;  // GtkMenuItem by entry id
  std::vector<std::filesystem::path> written_;
  unsigned serial_ = 0;
};

// Whether a StatusNotifier host watches the session bus (org.kde.StatusNotifierWatcher
// has an owner); false without a bus.
bool status_notifier_host_present();

}  // namespace orvane::desktop_shell
