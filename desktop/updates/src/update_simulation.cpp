// The simulated update records, one per scenario.
#include "orvane/desktop_updates/update_simulation.hpp"

#include "orvane/desktop_main/startup.hpp"
#include "orvane/desktop_state/app_state.hpp"

namespace orvane::desktop_updates::commands {

using desktop_state::commands::UpdatePhase;

namespace {

constexpr std::uint64_t quarter = simulated_update_bytes / 4;
constexpr double simulated_rate = 1.4 * 1024 * 1024;

std::optional<desktop_state::commands::UpdateProgress> scenario_record(std::string_view name,
                                                                       const std::string& version) {
  desktop_state::commands::UpdateProgress p;
  p.version = version;
  p.total_bytes = simulated_update_bytes;
  if (name == "checking") {
    p.phase = UpdatePhase::checking;
    p.can_cancel = true;
  } else if (name == "available") {
    p.phase = UpdatePhase::available;
  } else if (name == "downloading") {
    p.phase = UpdatePhase::downloading;
    p.downloaded_bytes = quarter;
    p.bytes_per_sec = simulated_rate;
    p.eta_seconds = 26;
    p.can_cancel = true;
  } else if (name == "verifying" || name == "installing" || name == "ready") {
    p.phase = name == "verifying"    ? UpdatePhase::verifying
              : name == "installing" ? UpdatePhase::installing
                                     : UpdatePhase::ready;
    p.downloaded_bytes = simulated_update_bytes;
  } else if (name == "error") {
    p.phase = UpdatePhase::error;
    UserError error = update_user_error("Update download stalled. Check your connection and try again.", true);
    p.error_message = error.message;
    p.error = std::move(error);
    p.recoverable = true;
  } else {
    return std::nullopt;
  }
  return p;
}

}  // namespace

std::expected<void, UpdateError> run_update_scenario(const desktop_state::commands::UpdateStateServices& progress,
                                                     const UpdateCheckServices& checks, std::string_view scenario) {
  std::string version = "0.0.0-dev";
  if (checks.state)
    if (const auto offer = checks.state->pending_update->get()) version = offer->version;
  const auto record = scenario_record(scenario, version);
  if (!record) return std::unexpected(UpdateError::UnknownScenario{std::string(scenario)});
  if (record->phase == UpdatePhase::available)
    emit_update_ready(checks, desktop_state::PendingUpdate{simulated_update_bytes, version, ""});
  desktop_state::commands::publish_update_progress(progress, *record);
  return {};
}

std::expected<void, UpdateError> cmd_debug_simulate_update(std::string_view identifier,
                                                           const desktop_state::commands::UpdateStateServices& progress,
                                                           const UpdateCheckServices& checks,
                                                           std::string_view scenario) {
  if (!desktop_main::startup::development_build(identifier))
    return std::unexpected(UpdateError::SimulationUnavailable{});
  return run_update_scenario(progress, checks, scenario);
}

}  // namespace orvane::desktop_updates::commands
