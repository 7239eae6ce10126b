// The rows of the short commands beside recording.
#include <memory>

#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"

namespace orvane::desktop_recording {

using desktop_state::shortcut_manager::ShortcutManager;

namespace dd = desktop_dispatch;
namespace dc = commands;

namespace {

using StatePtr = std::shared_ptr<desktop_state::AppState>;

desktop_state::Shell* running_shell(const RecordingExtrasRowServices& s) { return s.shell ? s.shell() : nullptr; }

void bind_recording_switches(dd::Rows& rows, const RecordingExtrasRowServices& s) {
  rows.bind("cmd_extend_recording", dd::command([] { return dc::extend_recording(); }));
  rows.bind("cmd_cancel_call_end_countdown",
            dd::command(dd::state<desktop_state::AppState>(), [s](const StatePtr& state) {
              dc::cancel_call_end_countdown(*state, running_shell(s), s.call_end);
            }));
  rows.bind("cmd_discard_empty_recording",
            dd::command(dd::state<desktop_state::AppState>(), dd::key<std::string>("jobId"),
                        [classify = s.processing_error_code](const StatePtr& state, const std::string& job_id) {
                          return dc::discard_empty_recording(*state, job_id, classify);
                        }));
  rows.bind("cmd_set_screen_share_hidden", dd::command(dd::key<bool>("hidden"), dd::state<desktop_state::AppState>(),
                                                       [s](bool hidden, const StatePtr& state) {
                                                         return dc::set_screen_share_hidden(*state, running_shell(s),
                                                                                            *s.settings, hidden);
                                                       }));
  rows.bind("cmd_set_completion_notifications",
            dd::command(dd::key<bool>("enabled"), dd::state<desktop_state::AppState>(),
                        [s](bool enabled, const StatePtr& state) {
                          return dc::set_completion_notifications(*state, *s.settings, enabled);
                        }));
}

void bind_dictation_and_phone(dd::Rows& rows, const RecordingExtrasRowServices& s) {
  rows.bind("cmd_dictation_activation_mode",
            dd::command([settings = s.settings] { return dc::dictation_activation_mode(*settings); }));
  rows.bind("cmd_dictation_overlay_ready", dd::command(dd::state<desktop_state::AppState>(), [](const StatePtr& state) {
              // Declared order, as the overlay's event carries it.
              return dd::answer_record(dc::dictation_overlay_ready(*state));
            }));
  rows.bind("cmd_mobile_capture_show_folder", dd::command([s] {
              return dc::mobile_capture_show_folder(s.home ? s.home() : std::nullopt, s.open_folder);
            }));
  rows.bind("cmd_mobile_capture_open_shortcut",
            dd::command([s] { return dc::mobile_capture_open_shortcut(s.phone_shortcut_link, s.open_link); }));
}

void bind_shortcut_capture(dd::Rows& rows, const RecordingExtrasRowServices& s) {
  rows.bind(
      "cmd_set_shortcut_capture",
      dd::command(
          dd::key<bool>("active"), dd::state<desktop_state::AppState>(),
          dd::state<desktop_state::Guarded<ShortcutManager>>("shortcuts"),
          [reset = s.reset_shortcut_presses](
              bool active, const StatePtr& state,
              const std::shared_ptr<desktop_state::Guarded<ShortcutManager>>& manager)
              -> std::expected<void, dc::RecordingError> {
            auto done = manager->with(
                [&](ShortcutManager&) -> std::expected<void, dc::RecordingError> {
                  if (!active) {
                    shortcut_manager::clear_hotkey_suppression();
                    return {};
                  }
                  return dc::enter_shortcut_capture(*state, std::chrono::steady_clock::now());
                });
            if (done && reset) reset();
            return done;
          }));
}

}  // namespace

void bind_recording_extras_rows(dd::Rows& rows, const RecordingExtrasRowServices& services) {
  bind_recording_switches(rows, services);
  bind_dictation_and_phone(rows, services);
  bind_shortcut_capture(rows, services);
}

}  // namespace orvane::desktop_recording
