// Coach's model on this computer: whether it is ready (the model readiness check), the
// local model server's probe, and the one-click set-up that starts the installed server,
// downloads the model through its API, warms it and records the choice, telling the
// pages each stage with `coach:setup-progress`. Also the two program lookups that search
// the usual install folders besides PATH: the set-up's tools, and the assistant
// command-line programs other parts of the application run.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot_coach/local_model_server.hpp"
#include "orvane/desktop_main/coach_setup_error.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_main::commands {

struct CoachModelReadiness {
  bool setup_needed = false;
  std::string provider;
  std::string model;
  bool operator==(const CoachModelReadiness&) const = default;
};

// The payload of `coach:setup-progress`: {state, message}.
struct CoachSetupProgress {
  std::string state;
  std::string message;
  static const json::Record<CoachSetupProgress>& json_record();
  bool operator==(const CoachSetupProgress&) const = default;
};

// "llama3.2" when the configured model is blank.
std::string wanted_coach_model(const config::CopilotConfig& copilot);

// The installed model names, or "The on-device AI is not running." (no answer within
// 2 s), "… is not ready." (an error status) or "… returned an unreadable response." (a
// body that is not JSON or passes 10 MiB).
std::expected<std::vector<std::string>, CoachSetupError> probe_local_model_server(std::string_view base);

// The local model server the desktop's Coach asks, probes and sets up: the address saved
// in Settings › Notes & AI (`[summarization] ollama_url`, the server the summaries use);
// one left at its default is `OLLAMA_HOST`'s, else the loopback server on port 11434.
std::string coach_server_url(const config::Config& config);

// Routes the fast model as a session would (the local server is the only candidate on
// Linux) and, when it is chosen, checks the wanted model is installed.
CoachModelReadiness coach_model_readiness(const config::Config& config);

// A regular file with an execute bit for someone.
bool executable_file(const std::filesystem::path& path);

// The user's home, or none when it cannot be found: home-relative candidates are then
// skipped, never read from the shared temporary folder.
std::optional<std::filesystem::path> user_home();

// PATH, then ~/.local/bin, /usr/local/bin and /usr/bin.
std::optional<std::filesystem::path> find_coach_tool(std::string_view name);

// The first usable copy (the name itself when absolute, PATH, then the usual folders),
// or every copy found that is not an executable regular file, in search order.
std::variant<std::filesystem::path, std::vector<std::filesystem::path>> assistant_cli_search_path(std::string_view name);

// Runs one step as a child with a time budget, its output captured; the failure text
// when it could not start, ran out of time or exited non-zero (each logged).
std::expected<void, CoachSetupError> run_coach_setup_step(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const std::string& failure_text,
                                                          std::chrono::seconds budget = std::chrono::seconds(120));

struct CoachSetupServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // `coach:setup-progress`; skipped while unset.
  std::function<void(const CoachSetupProgress&)> emit;
  // The Coach settings the command answers with once set up (the settings page's).
  std::function<nlohmann::json()> coach_settings;
  copilot_coach::local_model::SetupClock clock = copilot_coach::local_model::SetupClock::real();
  // Starts the installed server (the path found); the real start by default.
  std::function<std::expected<void, IoError>(const std::filesystem::path& ollama)> start_server;
};

// The set-up, on the calling thread: "ready" when nothing is needed; the first failure
// ends it with its sentence. Earlier steps are not undone.
std::expected<nlohmann::json, CoachSetupError> setup_coach_model(const CoachSetupServices& services);

}  // namespace orvane::desktop_main::commands
