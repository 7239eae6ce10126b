// The dictation history's rows over the running program: copies through the system's
// clipboard, pastes through the accessibility bus and the paste keystroke behind the
// insertion's window and field checks, the X11 active window as the front, and the
// dictation engine for saved audio. Where no application's text can be reached
// (Wayland, no display) every paste is a copy.
#include "orvane/desktop_dictation/dictation_history.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "actions.hpp"
#include "capture_services.hpp"
#include "field_runner.hpp"
#include "orvane/desktop_dictation/native_insertion.hpp"
#include "orvane/desktop_dictation/text_delivery.hpp"
#include "orvane/desktop_dictation/timed_lease.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/clipboard_delivery.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/platform/window_probe.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

namespace dc = desktop_dictation::commands;
namespace ti = desktop_dictation::text_insertion;

dc::HistoryServices dictation_history_services(const RowServices& services) {
  auto& probe = platform::desktop_context::system_window_probe();
  const auto& runner = field_runner(services.shell);
  dc::HistoryServices s;
  s.state = services.app.managed.state;
  s.shell = services.shell;
  s.settings = services.app.settings;
  s.own_app_id = services.app.identifier;
  s.probe = &probe;
  const bool reachable = runner.layer != nullptr && runner.layer->supported();
  s.insert_text = [&runner, &probe, reachable,
                   settings = s.settings](desktop_state::text_insertion::InsertionRequest request) {
    const auto config = settings->load();
    const auto delay = ti::clipboard_restore_delay(
        static_cast<std::int64_t>(config.dictation.experience.clipboard_restore_delay_ms));
    // Nothing another application shows can be reached: the text is copied.
    if (!reachable) request.native_allowed = false;
    return desktop_dictation::text_insertion::insert_text(ti::system_insertion(runner, probe, delay), request);
  };
  s.copy_to_target = [&probe](std::string_view text) {
    return desktop_dictation::text_insertion::copy_to_target_clipboard(desktop_main::text_insertion::insertion_board(),
                                                                       probe, text);
  };
  if (reachable) s.fields = runner;
  return s;
}

void bind_dictation_history_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_dictation::bind_dictation_history_rows(rows, dictation_history_services(services));
}

namespace {

bool paste_access(const dc::HistoryServices& history) {
  return history.fields && history.fields->layer->trusted() && history.fields->layer->can_post_events();
}

}  // namespace

void add_dictation_history_tray_actions(desktop_tray::main::TrayActionServices& actions, const RowServices& services) {
  const auto history = dictation_history_services(services);
  const auto message =
      [](const std::expected<desktop_state::text_insertion::InsertionOutcome, dc::HistoryError>& outcome)
      -> desktop_tray::main::Message {
    if (!outcome) return std::unexpected(outcome.error());
    return outcome->message;
  };
  actions.copy_last_dictation = [history, message] { return message(dc::copy_last_dictation(history)); };
  actions.paste_last_dictation = [history, message]() -> desktop_tray::main::Message {
    const auto pasted = dc::paste_last_dictation(history);
    if (auto notice = dc::paste_access_check(pasted, paste_access(history))) return *notice;
    return message(pasted);
  };
  actions.reprocess_last_dictation = [history]() -> desktop_tray::main::Message {
    auto done = dc::reprocess_last_dictation(history);
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(done->message);
  };
}

}  // namespace orvane::desktop_app

namespace orvane::desktop_app {

std::function<void()> paste_last_dictation_after_popover(
    const RowServices& services, std::function<void(std::string_view title, std::string_view body)> notify) {
  return [history = dictation_history_services(services), notify = std::move(notify)] {
    try {
      std::thread([history, notify] {
        // The popover gives the keyboard back to the window the user was in first.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (auto notice = dc::paste_access_check(dc::paste_last_dictation(history), paste_access(history)))
          notify("Last dictation", *notice);
      }).detach();
    } catch (const std::system_error&) {
      notify("Last dictation", "Could not paste the last dictation: no thread could be started.");
    }
  };
}

}  // namespace orvane::desktop_app
