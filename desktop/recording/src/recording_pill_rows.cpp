// The recording pill's rows: its page's window commands and the live feed it polls.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_recording/recording_pill.hpp"

namespace orvane::desktop_recording {

using desktop_state::Shell;

namespace dd = desktop_dispatch;
using commands::RecordingPillState;

void bind_recording_pill_rows(dd::Rows& rows, RecordingPillRowServices services) {
  const auto shell = services.pill.shell;
  RecordingPillState* pill = services.pill.pill != nullptr ? services.pill.pill : &commands::recording_pill_state();
  const auto settings = services.pill.settings ? services.pill.settings : desktop_state::Settings::program();
  // A width the page could not measure crosses JSON as null: it counts as unmeasured.
  rows.bind("cmd_recording_pill_fit",
            dd::command(dd::optional_key<double>("width"), [shell, pill](std::optional<double> width) {
              Shell* running = shell ? shell() : nullptr;
              const double requested = width.value_or(std::numeric_limits<double>::quiet_NaN());
              if (running == nullptr) {
                fmt::print(stderr, "[recording-pill] could not fit: {}\n", commands::pill_not_open);
                return;
              }
              (void)commands::fit_recording_pill(*running, *pill, requested);
            }));
  rows.bind(
      "cmd_recording_pill_expand",
      dd::command(dd::key<bool>("expanded"),
                  [shell, pill](bool expanded) -> std::expected<desktop_state::PillOrientation, commands::PillError> {
                    Shell* running = shell ? shell() : nullptr;
                    if (running == nullptr) return std::unexpected(commands::PillError::NotOpen{});
                    return commands::expand_recording_pill(*running, *pill, expanded);
                  }));
  rows.bind("cmd_recording_pill_remember_position",
            dd::command([shell, pill, settings]() -> std::expected<void, commands::PillError> {
              Shell* running = shell ? shell() : nullptr;
              if (running == nullptr) return std::unexpected(commands::PillError::NotOpen{});
              return commands::remember_recording_pill_position(*running, *pill, *settings);
            }));
  rows.bind("cmd_recording_pill_close", dd::command([shell, pill] {
              if (Shell* running = shell ? shell() : nullptr)
                desktop_recording::commands::close_recording_pill(*running, *pill);
            }));
  auto status = services.session_status ? services.session_status
                                        : [] { return live::live_transcript::session_status(); };
  auto read = services.read_since_line ? services.read_since_line : commands::ReadLinesSince([](std::uint64_t after) {
    return live::live_transcript::read_since_line(after);
  });
  rows.bind("cmd_live_transcript_since",
            dd::command(dd::key<std::uint64_t>("sinceLine"), [settings, status, read](std::uint64_t since) {
              const bool live = settings->load().live_transcript.recording_sidecar;
              return commands::live_transcript_since(live, status(), since, read);
            }));
}

}  // namespace orvane::desktop_recording
