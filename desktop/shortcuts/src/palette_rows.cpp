// The command palette's rows: its list and its actions over the program's state and
// the services the app hands in, its window's toggle through the running shell, and the
// speech model catalogue over the settings as they are on disk.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "orvane/agents_import/palette.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/paths.hpp"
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

std::string shown_folder(const std::filesystem::path& folder, const std::filesystem::path& home) {
  const std::filesystem::path inside = folder.lexically_normal().lexically_relative(home.lexically_normal());
  if (home.empty() || inside.empty() || *inside.begin() == "..") return folder.string();
  if (inside == ".") return "~";
  return "~/" + inside.string();
}

}  // namespace

json::Json with_folder_descriptions(json::Json list, const std::filesystem::path& meetings,
                                    const std::filesystem::path& home) {
  if (!list.is_object() || !list.contains("commands") || !list["commands"].is_array()) return list;
  const std::string shown = shown_folder(meetings, home);
  for (auto& command : list["commands"]) {
    const std::string id = command.is_object() ? command.value("id", "") : "";
    if (id == "open-meetings-folder") command["description"] = fmt::format("Show {} in the file manager", shown);
    if (id == "open-memos-folder") command["description"] = fmt::format("Show {}/memos in the file manager", shown);
  }
  return list;
}

void bind_palette_rows(dd::Rows& rows, const PaletteRowServices& services) {
  rows.bind("palette_list",
            dd::command(dd::state<desktop_state::AppState>(),
                        dd::optional_key<agents_import::palette::PaletteUiContext>("ui"),
                        [settings = services.settings](
                            const State& state, const std::optional<agents_import::palette::PaletteUiContext>& ui) {
                          const auto flags = desktop_shortcuts::palette_dispatch::app_flags(*state);
                          const auto list = agents_import::palette::palette_list({flags, {}}, ui);
                          json::Json answer = agents_import::palette::palette_list_json(list);
                          if (settings)
                            answer = with_folder_descriptions(std::move(answer), settings->load().output_dir,
                                                              base::home_dir());
                          return dd::answer_record(answer);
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
  // A meeting an answer of the palette names, opened where the palette's meetings open;
  // one no longer in the library is said so in the user's words.
  rows.bind("cmd_open_meeting",
            dd::command(dd::key<std::string>("path"),
                        [palette = services.palette](const std::string& path) -> std::expected<void, UserError> {
                          if (auto opened = pd::open_meeting(palette, path); !opened)
                            return std::unexpected(UserError::make("note.not_found", std::nullopt, opened.error().text()));
                          return {};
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
