// The development build's update simulation: one made-up progress record published as a
// real update would publish it, so the update screens and the tray entry can be tried
// without a feed. Release builds refuse it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/desktop_state/update_progress.hpp"
#include "orvane/desktop_updates/update_checks.hpp"
#include "orvane/desktop_updates/update_error.hpp"

namespace orvane::desktop_updates::commands {

// 48 MiB.
inline constexpr std::uint64_t simulated_update_bytes = 50'331'648;

// "checking", "available", "downloading", "verifying", "installing", "ready" or "error",
// exactly; "Unknown debug scenario." otherwise. The version is the remembered offer's,
// else "0.0.0-dev". Neither the offer nor the install flags change.
std::expected<void, UpdateError> run_update_scenario(const desktop_state::commands::UpdateStateServices& progress,
                                                     const UpdateCheckServices& checks, std::string_view scenario);

// Only where the bundle identifier contains ".dev" (`pellum-app-dev`): "Debug updater
// simulation is only available in pellum-app-dev." otherwise.
std::expected<void, UpdateError> cmd_debug_simulate_update(std::string_view identifier,
                                                           const desktop_state::commands::UpdateStateServices& progress,
                                                           const UpdateCheckServices& checks,
                                                           std::string_view scenario);

}  // namespace orvane::desktop_updates::commands
