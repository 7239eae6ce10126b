// `pellum coach setup`: finds or starts the local model server, picks a model tier for
// this computer, downloads and times it, steps down to smaller tiers when a model is too
// slow, saves the choice and marks Coach as set up. Everything it says goes to standard
// error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "commands/coach_model.hpp"

namespace orvane::config {
struct Config;
struct CopilotConfig;
}  // namespace orvane::config

namespace orvane::cli_app {

// Where the user gets the model server when it is missing.
using copilot_coach::local_model::ollama_download_page;

struct CoachSetupOptions {
  std::optional<std::string> model;
  bool retune = false;
};

// What setup asks of the machine, a seam for tests: its facts, its programs, starting
// the server, and the clock of the start wait.
struct CoachSetupMachine {
  std::function<CliResult<std::string>(std::string_view name)> sysctl;
  std::function<bool(std::string_view program)> program_runs;
  std::function<CliResult<>()> start_server;
  SetupClock clock;
  static CoachSetupMachine real();
};

CliResult<> cmd_copilot_setup(const CoachSetupOptions& options, config::Config& config,
                              const CoachSetupMachine& machine = CoachSetupMachine::real());

// Routes the configured model as a session would, warms it, and clears the setup marker
// and last error of Coach's status file.
CliResult<> finish_coach_setup(const config::CopilotConfig& settings, std::string_view base);

}  // namespace orvane::cli_app
