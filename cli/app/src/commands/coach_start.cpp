#include "commands/coach_start.hpp"

#include <unistd.h>

#include <mutex>
#include <optional>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/live.hpp"
#include "commands/record.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/interrupt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot_coach/meeting_mode.hpp"
#include "orvane/copilot_coach/session.hpp"
#include "orvane/cli_tree/display.hpp"

namespace orvane::cli_app {

namespace cp = ::orvane::copilot;
namespace coach = ::orvane::copilot_coach;

std::string_view nudge_label(cp::NudgeKind kind) {
  switch (kind) {
    case cp::NudgeKind::Say: return "Try saying";
    case cp::NudgeKind::Ask: return "Ask";
    case cp::NudgeKind::Clarify: return "Clarify";
    case cp::NudgeKind::Hold: return "Give it a moment";
    case cp::NudgeKind::Watch: return "Keep an eye on";
  }
  return "Try saying";
}

std::string tui_nudge_text(const cp::Nudge& nudge, bool terminal) {
  const std::string label(nudge_label(nudge.kind));
  const std::string text = cli_tree::escape_controls(nudge.text);
  const std::string chip = cli_tree::escape_controls(nudge.source_chip);
  if (!terminal) return fmt::format("{}: {} — Based on: {}\n", label, text, chip);
  return fmt::format("\n┌ \x1b[1;36m{}\x1b[0m  \x1b[2m{}\x1b[0m\n│ \x1b[1m{}\x1b[0m\n\x1b[2m└ Based on what was just said\x1b[0m\n",
                     label, chip, text);
}

namespace {

// Standard output is shared by the loop and nothing else, but a nudge's lines must never
// interleave with another writer's, so each goes out whole under this lock.
std::mutex stdout_lock;

CliResult<> show_nudge(const cp::Nudge& nudge, bool json_lines) {
  const std::lock_guard lock(stdout_lock);
  if (json_lines) return out(cp::nudge_json_line(nudge) + "\n");
  return out(tui_nudge_text(nudge, shows_colour(STDOUT_FILENO)));
}

CliResult<> print_setup_needed(const cp::CopilotSetupNeeded& needed) {
  err(fmt::format("{}\n\n{}:\n  {}\n\nThen start Coach again.\n", needed.message, needed.action.label,
                  needed.action.command));
  return {};
}

}  // namespace

CliResult<> cmd_copilot_start(const cli_tree::copilot::Start& options, config::Config& config) {
  const config::CopilotConfig& settings = config.copilot;
  if (base::text::trim_white_space(options.goal).empty())
    return std::unexpected(CliError("Tell Coach what you want help with using --goal \"...\""));
  coach::SessionRequest request{.goal = options.goal, .surface = options.surface.value_or(settings.surface),
                                .live = options.live};
  if (request.surface != "tui" && request.surface != "stdout")
    return std::unexpected(CliError("Coach does not recognize that display choice. Use tui or stdout in config.toml"));
  auto mode = coach::parse_meeting_mode(options.mode.value_or(settings.mode));
  if (!mode) return std::unexpected(CliError(mode.error().text()));
  request.mode = *mode;

  const bool json_lines = request.surface == "stdout";
  std::optional<CliError> not_shown;
  coach::SessionHooks hooks;
  hooks.say = [](std::string_view line) { err(fmt::format("{}\n", line)); };
  hooks.outside_text = [](std::string_view text) { return cli_tree::escape_controls(text); };
  hooks.show_nudge = [&](const cp::Nudge& nudge) {
    auto written = show_nudge(nudge, json_lines);
    if (!written) not_shown = std::move(written.error());
    return written.has_value();
  };
  hooks.watch_stop = [](const std::shared_ptr<std::atomic<bool>>& stop) {
    return base::interrupt::install_stop_handler(stop, "Stopping Coach...");
  };
  hooks.listening = [&request] {
    err(fmt::format("Coach is listening in {} mode. Press Ctrl-C or run `pellum coach stop` to stop.\n",
                    coach::mode_text(request.mode)));
  };
  hooks.process_live = live_process_step(config);
  hooks.file_abandoned = [&config] { file_before_live_session(config); };
  auto outcome = coach::run_session(request, config, hooks);
  if (!outcome) return std::unexpected(CliError::from_core(outcome.error()));
  if (outcome->end == coach::SessionEnd::SetupNeeded) return print_setup_needed(*outcome->setup_needed);
  if (outcome->end == coach::SessionEnd::NudgeNotShown && not_shown) return std::unexpected(std::move(*not_shown));
  return {};
}

}  // namespace orvane::cli_app
