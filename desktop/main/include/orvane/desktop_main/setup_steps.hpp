// The set-up as data: an ordered list of named steps that the program builds from its
// services, each left out while its service is unset, and the runner that takes them in
// order. A failed step ends start-up, or, where start-up goes on without it, is a
// warning in the log.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_main/setup_error.hpp"

namespace orvane::desktop_main::setup {

// What every step sees: the shell, the managed state, the start's context, and what was
// read once before the first step (the settings, whether a recording was running).
struct SetupRun {
  desktop_state::Shell& shell;
  desktop_state::AppState& state;
  const SetupContext& context;
  const config::Config& config;
  bool recording = false;
};

enum class OnFailure : std::uint8_t { end_start_up, warn };

struct SetupStep {
  using Body = std::function<std::expected<void, SetupError>(SetupRun& run)>;
  std::string name;
  Body run;
  OnFailure on_failure = OnFailure::end_start_up;
};

// The steps in start-up's order, each holding a copy of the services it calls.
std::vector<SetupStep> setup_steps(const SetupServices& services);

// Runs `steps` in order: the first error of a step that ends start-up, after which no
// step runs; a warning step's error is logged as "[setup] <name> failed: <text>".
std::expected<void, SetupError> run_steps(SetupRun& run, std::span<const SetupStep> steps);

}  // namespace orvane::desktop_main::setup
