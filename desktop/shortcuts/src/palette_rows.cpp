// The command palette's rows: its list and its actions over the program's state and
// the services the app hands in, its window's toggle through the running shell, and the
// speech model catalogue over the settings as they are on disk.
#include <optional>
#include <string>

#include "orvane/agents_import/palette.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_shortcuts/palette_rows.hpp"
#include "orvane/desktop_state/speech_model_records.hpp"
#include "orvane/desktop_windows/palette_window.hpp"

namespace orvane::desktop_shortcuts::palette_dispatch {

namespace dd = desktop_dispatch;
namespace wc = desktop_windows::commands;
namespace pd = desktop_shortcuts::palette_dispatch;

namespace {

using State = std::shared_ptr<desktop_state::AppState>;

}  // namespace

void bind_palette_rows(dd::Rows& rows, const PaletteRowServices& services) {
  rows.bind("palette_list",
            dd::command(dd::state<desktop_state::AppState>(),
                        dd::optional_key<agents_import::palette::PaletteUiContext>("ui"),
                        [](const State& state, const std::optional<agents_import::palette::PaletteUiContext>& ui) {
                          const auto flags = desktop_shortcuts::palette_dispatch::app_flags(*state);
                          const auto list = agents_import::palette::palette_list({flags, {}}, ui);
                          return dd::answer_record(agents_import::palette::palette_list_json(list));
                        }));
  const auto state = services.state;
  rows.bind(
      "palette_execute",
      dd::command(dd::optional_key<agents_import::palette::PaletteUiContext>("ui"), dd::key<json::Json>("action"),
                  [state, palette = services.palette](
                      const std::optional<agents_import::palette::PaletteUiContext>& ui,
                      const json::Json& value) -> std::expected<json::Json, std::string> {
                    // An action that does not read never reaches the dispatcher.
                    const auto action = agents::palette::action_from_json(value);
                    if (!action)
                      return std::unexpected(dd::invalid_args("action", "palette_execute", action.error().text()));
                    const agents_import::palette::PaletteApp app{
                        pd::app_flags(*state),
                        [&palette](const pd::PaletteUiContext& context,
                                   const pd::ActionId& chosen) -> agents_import::palette::DispatchResult {
                          auto outcome = pd::dispatch_action(palette, context, chosen);
                          if (!outcome) return agents_import::agents_import_error(outcome.error().text());
                          return pd::outcome_json(*outcome);
                        }};
                    auto result = agents_import::palette::palette_execute(app, ui, *action);
                    if (!result) return std::unexpected(result.error().text());
                    return std::move(*result);
                  }));
  rows.bind("cmd_toggle_palette", dd::command([shell = services.shell, state] {
              // Before the loop runs there is no window to open.
              if (auto* running = shell()) wc::toggle_palette(*running, *state);
            }));
  rows.bind("cmd_speech_model_catalog", dd::command([settings = services.settings] {
              return desktop_state::commands::speech_model_catalog(settings->load());
            }));
}

}  // namespace orvane::desktop_shortcuts::palette_dispatch
