// The application menu bar as data, and its items' actions.
#include "orvane/desktop_tray/app_menu.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>

#include "orvane/base/i18n.hpp"
#include "orvane/desktop_main/desktop_helpers.hpp"
#include "orvane/desktop_main/present_window.hpp"
#include "orvane/desktop_windows/console_window.hpp"
#include "orvane/desktop_windows/note_window.hpp"

namespace orvane::desktop_tray::main {

using desktop_state::Shell;
using desktop_state::main::MenuEntry;
using desktop_state::main::StandardAction;
using desktop_state::main::Submenu;

namespace {

using Kind = MenuEntry::Kind;
using base::i18n::tr;

MenuEntry item(std::string id, std::string_view english, std::string accelerator = {},
                                    bool enabled = true) {
  return {Kind::item,
          std::move(id),
          std::string(tr(english)),
          std::move(accelerator),
          StandardAction::hide,
          enabled};
}
MenuEntry standard(StandardAction action, std::string_view english,
                                        std::string accelerator = {}) {
  return {Kind::standard, {}, std::string(tr(english)), std::move(accelerator), action, true};
}
MenuEntry separator() {
  return {Kind::separator, {}, {}, {}, StandardAction::hide, false};
}

// The tray's texts at creation (its own catalogue keys).
std::string_view tray_text(std::string_view tray_id) {
  if (tray_id == "record") return "Start Recording";
  if (tray_id == "stop") return "Stop Recording";
  return "Copy Latest Summary";
}

Submenu application_menu(const AppMenuOptions& o) {
  // Services, Hide Others and Show All have no Linux form.
  // About sits first, where the menu's own product entry is on other desktops.
  return {o.product_name,
          {item("app-show-about", "About Pellum"), separator(), item("app-open-settings", "Settings…", "<Control>comma"),
           item("app-check-for-updates", "Check for Updates…", {}, o.check_for_updates), separator(),
           standard(StandardAction::hide, fmt::format(fmt::runtime(tr("Hide {}")), o.product_name)), separator(),
           item("app-quit", "Quit Pellum", "<Control>q")}};
}

Submenu file_menu(const AppMenuOptions& o) {
  Submenu file{
      std::string(tr("File")),
      {item("app-open-main", "Open Pellum", "<Control>o"), item("app-open-console", "Open Console"),
       item("app-new-note", "New Note", "<Control>n", o.new_note), separator(),
       item("app-add-note", "Add Note…", "<Control><Shift>n"),
       item("app-open-meetings-folder", "Show Meetings in Files")}};
  if (o.tray_actions) {
    file.entries.push_back(separator());
    for (const std::string_view id : menu_bar_tray_ids())
      file.entries.push_back(item(fmt::format("{}{}", tray_entry_prefix, id), tray_text(id)));
  }
  file.entries.push_back(separator());
  file.entries.push_back(standard(StandardAction::close_window, "Close Window", "<Control>w"));
  return file;
}

Submenu edit_menu() {
  return {std::string(tr("Edit")),
          {standard(StandardAction::undo, "Undo", "<Control>z"),
           standard(StandardAction::redo, "Redo", "<Control><Shift>z"), separator(),
           standard(StandardAction::cut, "Cut", "<Control>x"),
           standard(StandardAction::copy, "Copy", "<Control>c"),
           standard(StandardAction::paste, "Paste", "<Control>v"),
           standard(StandardAction::select_all, "Select All", "<Control>a")}};
}

Submenu view_menu() {
  return {std::string(tr("View")), {standard(StandardAction::full_screen, "Full Screen", "F11")}};
}

Submenu window_menu() {
  return {std::string(tr("Window")),
          {standard(StandardAction::minimize, "Minimize"),
           standard(StandardAction::maximize, "Maximize"), separator(),
           item("window-bring-all-to-front", "Bring All to Front"),
           standard(StandardAction::close_window, "Close Window", "<Control>w")}};
}

Submenu help_menu(const AppMenuOptions& o) {
  return {std::string(tr("Help")),
          {item("app-show-whats-new", "What’s New in Pellum"), separator(),
           item("help-open-website", "Pellum Website", {}, o.website),
           item("help-open-support", "Get Help…", {}, o.website)}};
}

void emit_to_all(Shell& shell, std::string_view event) {
  if (auto sent = shell.emit(event, "null"); !sent) spdlog::debug("menu: {} dropped: {}", event, sent.error().text());
}

void show_then_emit(Shell& shell, std::string_view event, const AppMenuServices& s) {
  desktop_main::commands::show_main_window(shell, s.main_window);
  emit_to_all(shell, event);
}

void err(const std::string& line) { std::fputs(line.c_str(), stderr); }

void open_site(Shell& shell, const std::string& address, const AppMenuServices& s) {
  if (auto opened = shell.open_link(address); !opened) {
    err(fmt::format("[menu] open {} failed: {}\n", address, opened.error().text()));
    if (s.notify)
      s.notify(fmt::format("Couldn’t open {}", host_of(address)), "Check your connection and try again from the Help menu.");
  }
}

void open_meetings_folder(Shell& shell, const AppMenuServices& s) {
  const std::string folder = s.meetings_folder ? s.meetings_folder() : std::string();
  auto opened = folder.empty() ? desktop_state::ShellResult(desktop_state::desktop_error("no meetings folder is set"))
                               : shell.open_folder(folder);
  if (!opened) {
    err(fmt::format("[menu] open meetings folder failed: {}\n", opened.error().text()));
    if (s.notify) s.notify("Couldn’t open your meetings folder", "Try again from the File menu.");
  }
}

// Every other window shown first, in label order, so the main window ends up in front.
void bring_all_to_front(Shell& shell, const AppMenuServices& s) {
  std::vector<std::string> labels = shell.window_labels();
  std::stable_sort(labels.begin(), labels.end(), desktop_main::commands::main_window_first);
  for (const std::string& label : labels) {
    if (label == "main") continue;
    (void)shell.unminimize_window(label);
    (void)shell.show_window(label);
  }
  desktop_main::commands::show_main_window(shell, s.main_window);
}

// The About card lives in the console: the event reaches a console already open, and
// a console opened for it opens the card as its page starts. The console comes forward
// either way.
void show_about(Shell& shell, const AppMenuServices& s) {
  show_then_emit(shell, "orvane://show-about", s);
  desktop_state::WindowSpec console = desktop_windows::commands::console_window_spec();
  if (!shell.has_window(console.label)) console.page += "?pellumAbout";
  (void)desktop_main::commands::present_window(shell, console);
}

void open_main(Shell& shell, const AppMenuServices& s) {
  if (s.libreta_focused && s.libreta_open_in_app && shell.has_window("libreta") && s.libreta_focused()) {
    s.libreta_open_in_app();
    return;
  }
  desktop_main::commands::show_main_window(shell, s.main_window);
}

}  // namespace

const std::vector<std::string_view>& menu_bar_tray_ids() {
  // The tray's actions the bar has no item of its own for (`open`, `note`, `list`,
  // `check-for-updates` and `quit` have theirs).
  static const std::vector<std::string_view> ids = {"record", "stop", "paste-summary"};
  return ids;
}

desktop_state::main::AppMenu build_app_menu(const AppMenuOptions& options) {
  desktop_state::main::AppMenu menu;
  menu.submenus = {application_menu(options), file_menu(options), edit_menu(),
                   view_menu(),               window_menu(),      help_menu(options)};
  // The main window's way out besides Ctrl+W: Escape the page leaves.
  menu.keys = {{"Escape", StandardAction::close_window}};
  return menu;
}

void on_menu_event(Shell& shell, std::string_view id, const AppMenuServices& s) {
  if (id == "app-quit") return desktop_main::commands::graceful_quit(shell, 0, s.quit);
  if (id == "app-open-settings") return show_then_emit(shell, "orvane://show-settings", s);
  if (id == "app-check-for-updates") {
    if (s.check_for_updates) s.check_for_updates();
    return;
  }
  if (id == "app-open-main") return open_main(shell, s);
  if (id == "app-open-console") return desktop_windows::commands::show_console_window(shell);
  if (id == "app-new-note") {
    if (s.libreta_new_note) s.libreta_new_note();
    return;
  }
  if (id == "app-add-note")
    return desktop_windows::commands::add_note(shell, s.recording_running && s.recording_running(), s.main_window);
  if (id == "app-open-meetings-folder") return open_meetings_folder(shell, s);
  if (id == "window-bring-all-to-front") return bring_all_to_front(shell, s);
  if (id == "app-show-whats-new") return show_then_emit(shell, "orvane://show-whats-new", s);
  if (id == "app-show-about") return show_about(shell, s);
  if (id == "help-open-website" || id == "help-open-support") {
    if (s.website.empty()) return;
    return open_site(shell, id == "help-open-website" ? s.website : s.website + "/support", s);
  }
  if (id.starts_with(tray_entry_prefix) && s.tray_action) {
    const std::string_view tray_id = id.substr(tray_entry_prefix.size());
    for (const std::string_view known : menu_bar_tray_ids())
      if (known == tray_id) return s.tray_action(tray_id);
  }
}

void refresh_app_menu(Shell& shell, const AppMenuServices& s) {
  if (!s.tray_action) return;
  const bool running = s.recording_running && s.recording_running();
  const bool sensitive = s.sensitive_active && s.sensitive_active();
  for (const std::string_view tray_id : menu_bar_tray_ids()) {
    std::optional<desktop_state::main::EntryState> state;
    if (s.tray_entry) state = s.tray_entry(tray_id);
    // Without a tray entry to follow (no tray was built), the tray's rule at creation.
    if (!state && s.recording_running && tray_id != "paste-summary") {
      state = desktop_state::main::EntryState{std::string(tr(tray_text(tray_id))),
                                              tray_id == "record" ? !running && !sensitive : running};
    }
    if (!state) continue;
    const std::string id = fmt::format("{}{}", tray_entry_prefix, tray_id);
    if (auto set = shell.set_app_menu_entry(id, state->text, state->enabled); !set)
      spdlog::debug("menu: {} not refreshed: {}", id, set.error().text());
  }
}

std::string host_of(std::string_view address) {
  std::string_view rest = address;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace orvane::desktop_tray::main
