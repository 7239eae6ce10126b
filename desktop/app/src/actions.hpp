// The tray actions' services in the running program: the core operations, the
// desktop's opener and notices, and the shell the loop runs on.
#pragma once

#include <functional>
#include <string_view>

#include "orvane/desktop_call_prompts/meeting_reminders.hpp"
#include "orvane/desktop_shortcuts/palette_dispatch.hpp"
#include "orvane/desktop_tray/tray_actions.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

// The handler the tray and the menu bar hand their tray entries' ids to.
std::function<void(std::string_view id)> tray_menu_handler(const RowServices& services);

// Posts a notice to be sent on a thread of its own, so a slow notification daemon never
// holds up the main thread, after every notice posted before it: the notification
// service, else the shell's message window, as every notice goes; a notice neither shows
// is a line on standard error under `area`.
void notify_in_background(const ShellAccess& shell, std::string_view area, std::string_view title,
                          std::string_view body);

// Everything returned holds `services`' members by reference: they outlive it.
desktop_tray::main::TrayActionServices tray_action_services(const RowServices& services);
desktop_call_prompts::commands::ReminderActionServices reminder_action_services(const RowServices& services);
desktop_tray::main::PillServices pill_services(const RowServices& services);
// The palette's actions over the running program: every desktop member set.
desktop_shortcuts::palette_dispatch::PaletteServices palette_services(const RowServices& services);
// The tray's last-dictation entries (copy, paste, reprocess) over the history's commands.
void add_dictation_history_tray_actions(desktop_tray::main::TrayActionServices& actions, const RowServices& services);
// The tray's "AI Assistant" entry: the assistant terminal's session in assistant mode,
// started or brought forward.
void add_assistant_tray_action(desktop_tray::main::TrayActionServices& actions, const RowServices& services);
// The exit clean-up over the program's managed values and the Coach's stop marker.
desktop_tray::main::ExitCleanupServices exit_cleanup_services(const StartedApp& app);

}  // namespace orvane::desktop_app
