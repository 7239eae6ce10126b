// The application menu bar and what its items do. `build_app_menu` gives the bar as
// data: six submenus of entries with their ids, texts in the interface language
// (`i18n::tr`), accelerators and enabling; the window shell draws it on the main window
// (`Shell::set_app_menu`). `on_menu_event` performs an item's action by its id. Entries
// that are the tray's actions carry the tray's id after "tray-", so the main window
// reaches every tray action where the desktop shows no tray. No toolkit type here.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_state/app_menu_bar.hpp"
#include "orvane/desktop_state/desktop_error.hpp"
#include "orvane/desktop_state/entry_state.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_tray::main {

// What this build can do: an item whose service is missing is shown disabled, and the
// tray's entries appear only when the tray's handler is there.
struct AppMenuOptions {
  std::string product_name = "Pellum";
  bool check_for_updates = false;
  bool new_note = false;
  // Whether the product website's address is configured (its support page follows it).
  bool website = false;
  bool tray_actions = false;
};

// The tray entries the bar carries, by the tray's ids, in the bar's order.
inline constexpr std::string_view tray_entry_prefix = "tray-";
const std::vector<std::string_view>& menu_bar_tray_ids();

desktop_state::main::AppMenu build_app_menu(const AppMenuOptions& options);

struct AppMenuServices {
  desktop_main::commands::MainWindowServices main_window;
  desktop_main::commands::QuitServices quit;
  // The interactive update check, handed to the task runtime; the menu does not wait.
  std::function<void()> check_for_updates;
  // Whether this build has an update address and key; without them the check is disabled.
  bool update_check = true;
  // Whether the notebook window has the keyboard focus, and its request to open its
  // note in the main window; the main window is shown while either is unset.
  std::function<bool()> libreta_focused;
  std::function<void()> libreta_open_in_app;
  // A new note in the floating notebook: no space, not from the main window.
  std::function<void()> libreta_new_note;
  // The settings' `output_dir`, read afresh.
  std::function<std::string()> meetings_folder;
  // The product website's address; its support page is the address and "/support".
  std::string website;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // The tray's handler, given the tray id ("record", "stop", "paste-summary").
  std::function<void(std::string_view tray_id)> tray_action;
  // The tray entry's current state, so the bar's copy follows the tray; none before the
  // tray is built.
  std::function<std::optional<desktop_state::main::EntryState>(std::string_view tray_id)> tray_entry;
  // Whether a recording runs, and whether a sensitive meeting does (beside which nothing
  // starts): the tray's rule at creation where `tray_entry` gives none.
  std::function<bool()> recording_running;
  std::function<bool()> sensitive_active;
};

// Performs the action of the item `id`; other ids are ignored. On the main thread.
void on_menu_event(desktop_state::Shell& shell, std::string_view id, const AppMenuServices& services);

// Just before a submenu opens: the bar's tray entries take the tray's texts and enabling.
void refresh_app_menu(desktop_state::Shell& shell, const AppMenuServices& services);

// "https://pellum.example" gives "pellum.example": the notice's name for the site.
std::string host_of(std::string_view address);

}  // namespace orvane::desktop_tray::main
