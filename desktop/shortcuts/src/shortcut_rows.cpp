// The settings page's shortcut rows: a slot's status, its suspension while the page
// records a new shortcut, and the dictation's activation mode.
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"

namespace orvane::desktop_shortcuts::shortcut_manager {
namespace {

namespace dd = desktop_dispatch;

bool recovery_slot(std::string_view slot) { return slot == "dictation_history" || slot == "dictation_paste_last"; }

}  // namespace

void bind_shortcut_rows(dd::Rows& rows, const ShortcutRowServices& services) {
  rows.bind("cmd_shortcut_status",
            dd::command(dd::key<std::string>("slot"), [services](const std::string& text) -> std::expected<dd::Answer, ShortcutError> {
              if (recovery_slot(text) && services.recovery_slot) {
                auto answered = services.recovery_slot(text, false);
                if (!answered) return std::unexpected(answered.error());
                return dd::answer_record(*answered);
              }
              const auto slot = parse_slot(text);
              if (!slot) return std::unexpected(slot.error());
              const auto& app = services.app;
              const auto out = app->manager->with(
                  [&](desktop_state::shortcut_manager::ShortcutManager& m) { return slot_status(m, *slot, *app); });
              return dd::answer_record(status_json(out));
            }));
  rows.bind("cmd_suspend_shortcut",
            dd::command(dd::key<std::string>("slot"), [services](const std::string& text) -> std::expected<void, ShortcutError> {
              if (recovery_slot(text) && services.recovery_slot) {
                auto answered = services.recovery_slot(text, true);
                if (!answered) return std::unexpected(answered.error());
                return {};
              }
              const auto slot = parse_slot(text);
              if (!slot) return std::unexpected(slot.error());
              const auto& app = services.app;
              return app->manager->with(
                  [&](desktop_state::shortcut_manager::ShortcutManager& m) { return suspend(m, *slot, app); });
            }));
  rows.bind("cmd_set_dictation_activation_mode",
            dd::command(dd::key<std::string>("mode"), [app = services.app](const std::string& mode) {
              return set_dictation_activation_mode(app, mode);
            }));
}

}  // namespace orvane::desktop_shortcuts::shortcut_manager
