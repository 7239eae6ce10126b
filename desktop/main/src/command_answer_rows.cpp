// The rows whose bodies are the desktop's own answers or single services of the core:
// pre-meeting notes, the capture relay's owner, dictation corrections, the microphone
// mute, the capabilities, languages and settings the desktop answers itself, and the
// two connections this build does not have.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orvane/capture/streaming.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot/relay.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/command_answer_rows.hpp"
#include "orvane/desktop_main/command_answers.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/dictation/cursor_shaping.hpp"
#include "orvane/jobs/session_notes.hpp"

namespace orvane::desktop_main::commands {

namespace dd = desktop_dispatch;
namespace dc = desktop_main::commands;

namespace {

using State = std::shared_ptr<desktop_state::AppState>;

void bind_core_services(dd::Rows& rows) {
  rows.bind("cmd_add_premeeting_notes",
            dd::command(dd::key<std::string>("text"),
                        [](const std::string& text) -> std::expected<std::vector<std::string>, std::string> {
                          auto added = jobs::session_notes::add_premeeting_notes(text);
                          if (!added) return std::unexpected(added.error().text());
                          return std::move(*added);
                        }));
  rows.bind("cmd_capture_owner_pid", dd::command([] {
              return copilot::relay::current_capture_owner_pid(copilot::relay::discovery_path(),
                                                               base::timefmt::Clock::now());
            }));
  rows.bind("cmd_dictation_correction",
            dd::command(dd::key<std::string>("original"), dd::key<std::string>("corrected"),
                        [](const std::string& original, const std::string& corrected) {
                          std::optional<std::vector<std::string>> pair;
                          if (auto c = dictation::dictation_experience::correction_candidate(original, corrected))
                            pair = std::vector<std::string>{std::move(c->inserted), std::move(c->corrected)};
                          return pair;
                        }));
  rows.bind("cmd_toggle_mic_mute",
            dd::command(dd::optional_key<bool>("forceState"),
                        [](std::optional<bool> force) -> std::expected<bool, desktop_state::DesktopError> {
                          const auto set = force ? capture::streaming::set_mic_muted_with_sentinel(*force)
                                                 : capture::streaming::toggle_mic_mute_with_sentinel();
                          if (!set) return desktop_state::desktop_error(set.error().text());
                          return *set;
                        }));
}

void bind_own_answers(dd::Rows& rows, const CommandAnswerRowServices& services) {
  rows.bind("cmd_desktop_capabilities", dd::command([capabilities = services.capabilities] { return capabilities; }));
  rows.bind("cmd_list_languages", dd::command([] { return dc::language_options(); }));
  rows.bind("cmd_meeting_reminder_settings",
            dd::command([settings = services.settings] { return dc::meeting_reminder_settings(*settings); }));
  rows.bind("cmd_set_meeting_reminder_minutes", dd::command(dd::key<std::int64_t>("minutes"), [settings = services.settings](std::int64_t m) {
              return dc::set_meeting_reminder_minutes(*settings, m);
            }));
  rows.bind("cmd_get_note_settings", dd::command([settings = services.settings] { return dc::note_settings(*settings); }));
  rows.bind("cmd_get_recording_pill_settings",
            dd::command([settings = services.settings] { return dc::recording_pill_settings(*settings); }));
  rows.bind("cmd_libreta_pinned", dd::command([settings = services.settings] { return dc::libreta_pinned(*settings); }));
  const desktop_main::setup::LoginItem* login_item = services.login_item;
  rows.bind("cmd_get_autostart", dd::command([login_item] { return dc::autostart_enabled(login_item); }));
  for (const char* name : {"cmd_start_voice", "cmd_stop_voice"})
    rows.bind(name,
              dd::command(dd::state<desktop_state::AppState>(), [](const State&) -> std::expected<void, std::string> {
                return std::unexpected(std::string(dc::no_voice));
              }));
  rows.bind("cmd_post_meeting_add_vorlix", dd::command([]() -> std::expected<void, UserError> {
              return std::unexpected(dc::vorlix_not_configured());
            }));
}

}  // namespace

void bind_command_answer_rows(dd::Rows& rows, const CommandAnswerRowServices& services) {
  bind_core_services(rows);
  bind_own_answers(rows, services);
}

}  // namespace orvane::desktop_main::commands
