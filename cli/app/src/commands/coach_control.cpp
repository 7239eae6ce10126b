#include "commands/coach_control.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "app/output.hpp"
#include "commands/coach_start.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/copilot_coach/session.hpp"

namespace orvane::cli_app {

namespace cp = ::orvane::copilot;
namespace coach = ::orvane::copilot_coach;

namespace {

std::string_view state_label(cp::CopilotState state) {
  switch (state) {
    case cp::CopilotState::Off: return "Off";
    case cp::CopilotState::Arming: return "Getting ready";
    case cp::CopilotState::Listening: return "Listening and ready to help";
    case cp::CopilotState::Thinking: return "Preparing a suggestion";
    case cp::CopilotState::Nudge: return "A suggestion is ready";
    case cp::CopilotState::Paused: return "Paused";
    case cp::CopilotState::Degraded:
      return "Having trouble making suggestions. Coach will keep trying, and your recording is safe";
  }
  return "Off";
}

// A session that is up but has not reported yet is still getting ready.
std::string_view json_state(const cp::CopilotSessionStatus& status) {
  if (!status.active) return "Off";
  if (status.health.state == cp::CopilotState::Off) return "Arming";
  return json::enum_form(status.health.state);
}

CliResult<> write_control(const std::filesystem::path& path, std::string_view text) {
  if (auto written = coach::control::write_control_file(path, text); !written)
    return std::unexpected(CliError::from_io(written.error()));
  return {};
}

}  // namespace

bool copilot_gated(const cli_tree::CopilotCommand& command) {
  if (const auto* eval = std::get_if<cli_tree::copilot::Eval>(&command))
    return eval->model && !base::text::trim_white_space(*eval->model).empty();
  return std::holds_alternative<cli_tree::copilot::Start>(command) || std::holds_alternative<cli_tree::copilot::Resume>(command) ||
         std::holds_alternative<cli_tree::copilot::Setup>(command);
}

CliResult<> copilot_trust_gate(const cli_tree::CopilotCommand& command,
                               const std::optional<knowledge::AgentTrustReadiness>& readiness) {
  if (!copilot_gated(command)) return {};
  if (!readiness) return std::unexpected(CliError("agent trust readiness was not established"));
  if (readiness->ready) return {};
  return std::unexpected(
      CliError(fmt::format("Agent memory is unavailable until legacy QMD retirement is confirmed. {}",
                           readiness->remediation.value_or(std::string(knowledge::agent_readiness_remediation)))));
}

std::string coach_status_text(const cp::CopilotSessionStatus& status, const std::string& listening) {
  const std::string_view label =
      status.setup_needed ? "Setup needed" : (status.active ? state_label(status.health.state) : "Off");
  std::string text = fmt::format("Coach status: {}.\n", label);
  if (const auto& setup = status.setup_needed) {
    text += fmt::format("\n{}\n\n{}:\n  {}\n\nThen start Coach again.\n", setup->message, setup->action.label,
                        setup->action.command);
    return text;
  }
  if (!status.active) return text;
  if (!base::text::trim_white_space(status.goal).empty()) text += fmt::format("Meeting goal: {}\n", status.goal);
  if (auto model = coach::control::user_model_summary(status)) text += fmt::format("{}\n", *model);
  if (status.input_mode == cp::CopilotInputMode::FinalOnly) text += "Coaching on completed sentences (a bit slower).\n";
  text += listening + "\n";
  return text;
}

std::string coach_status_json(const cp::CopilotSessionStatus& status) {
  nlohmann::ordered_json record;
  record["schema_version"] = 1;
  record["active"] = status.active;
  record["state"] = json_state(status);
  record["pid"] = status.active && status.pid ? nlohmann::ordered_json(*status.pid) : nlohmann::ordered_json();
  record["surface"] = status.active && (status.surface == "tui" || status.surface == "stdout")
                          ? nlohmann::ordered_json(status.surface)
                          : nlohmann::ordered_json();
  record["evidence_cursor"] = status.cursor;
  record["input_mode"] = json::enum_form(status.input_mode);
  record["setup_needed"] = status.setup_needed.has_value();
  return record.dump() + "\n";
}

CliResult<> cmd_copilot_status(const cli_tree::copilot::Status& options) {
  const cp::CopilotSessionStatus status = coach::control::read_session_status();
  if (options.json) return out(coach_status_json(status));
  // Only an active session says what it follows; the pid files are read only then.
  const std::string listening = status.active && !status.setup_needed ? copilot_coach::coach_listening_summary() : std::string();
  return out(coach_status_text(status, listening));
}

CliResult<> cmd_copilot_pause() {
  if (!coach::control::read_session_status().active) return std::unexpected(CliError("Coach is not running"));
  if (auto written = write_control(coach::control::pause_path(), "paused"); !written) return written;
  err("Coach will pause. Your recording continues.\n");
  return {};
}

CliResult<> cmd_copilot_resume() {
  if (!coach::control::read_session_status().active) return std::unexpected(CliError("Coach is not running"));
  if (auto removed = coach::control::request_resume(); !removed)
    return std::unexpected(CliError::from_io(removed.error()));
  err("Coach will start listening again.\n");
  return {};
}

CliResult<> cmd_copilot_stop() {
  // Left behind even with no session: one starting later clears it before it begins.
  if (auto written = write_control(coach::control::stop_path(), "stop"); !written) return written;
  const cp::CopilotSessionStatus status = coach::control::read_session_status();
  if (status.active && copilot_coach::coach_owns_capture(status))
    err("Coach will stop. Its live capture will be finalized.\n");
  else if (status.active)
    err("Coach will stop. Your recording continues.\n");
  else
    err("Coach is already off.\n");
  return {};
}

CliResult<> cmd_copilot_feedback(const cli_tree::copilot::Feedback& options) {
  if (!coach::control::read_session_status().active)
    return std::unexpected(CliError("no active copilot session to rate"));
  coach::NudgeFeedback feedback = coach::NudgeFeedback::Helpful;
  if (options.rating == "helpful")
    feedback = coach::NudgeFeedback::Helpful;
  else if (options.rating == "not-helpful")
    feedback = coach::NudgeFeedback::NotHelpful;
  else if (options.rating == "dismissed")
    feedback = coach::NudgeFeedback::Dismissed;
  else
    return std::unexpected(CliError(fmt::format("unsupported feedback rating '{}'", options.rating)));
  const std::string nudge_id(base::text::trim_white_space(options.nudge_id));
  // A blank id matches no nudge, so the rating would be queued only to be dropped.
  if (nudge_id.empty())
    return std::unexpected(CliError("Give the nudge ID Coach showed with --nudge-id; it must not be blank"));
  const coach::CopilotFeedbackRequest request{nudge_id, feedback};
  if (auto queued = coach::control::request_feedback(request); !queued)
    return std::unexpected(CliError::from_io(queued.error()));
  err("Feedback queued for this copilot session.\n");
  return {};
}

}  // namespace orvane::cli_app
