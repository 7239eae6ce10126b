#include "orvane/desktop_library/library_rows.hpp"

#include <cstdint>
#include <memory>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_library/recent_documents.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/desktop_state/activation_state.hpp"
#include "orvane/desktop_state/app_state.hpp"

namespace orvane::desktop_library {

namespace dd = desktop_dispatch;
namespace dc = commands;

namespace {

using Text = std::optional<std::string>;

void bind_recall_rows(dd::Rows& rows, const std::shared_ptr<const desktop_state::Settings>& settings) {
  // The record in its own key order; its reader takes only valid text, so it always writes.
  rows.bind(
      "cmd_get_recall_workspace_state", dd::command([] {
        return desktop_main::commands::load_recall_workspace_state(desktop_main::commands::recall_workspace_path());
      }));
  rows.bind("cmd_set_recall_workspace_state",
            dd::command(
                dd::optional_key<bool>("recallExpanded"), dd::optional_key<std::string>("recallPhase"),
                dd::optional_key<double>("recallRatio"), dd::optional_key<std::string>("currentMeetingPath"),
                dd::optional_key<std::string>("openArtifactPath"),
                [](std::optional<bool> expanded, Text phase, std::optional<double> ratio, Text meeting, Text artifact) {
                  desktop_main::commands::set_recall_workspace_state(
                      desktop_main::commands::recall_workspace_path(),
                      {expanded, std::move(phase), ratio, std::move(meeting), std::move(artifact)});
                }));
  rows.bind("cmd_recent_artifacts",
            dd::command(dd::optional_key<std::uint64_t, json::UsizeCodec>("limit"),
                        [settings](std::optional<std::uint64_t> limit) {
                          return dd::answer_record(dc::recent_artifacts_answer(settings->load(), limit));
                        }));
  rows.bind("palette_current_meeting",
            dd::command([settings] { return desktop_main::commands::palette_current_meeting(*settings); }));
}

void bind_activation_rows(dd::Rows& rows) {
  rows.bind("cmd_mark_activation_nudge_shown",
            dd::command(dd::state<desktop_state::AppState>(), dd::optional_key<std::string>("kind"),
                        [](const std::shared_ptr<desktop_state::AppState>& state, const Text& kind) {
                          desktop_state::commands::mark_activation_nudge_shown(
                              *state->activation, desktop_state::commands::activation_state_path(), kind,
                              base::timefmt::Clock::now());
                        }));
}

}  // namespace

void bind_library_rows(dd::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings) {
  bind_recall_rows(rows, settings);
  bind_activation_rows(rows);
}

}  // namespace orvane::desktop_library
