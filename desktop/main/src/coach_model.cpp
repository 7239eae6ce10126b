// Coach's on-device model: readiness, the server probe, the set-up and the tool lookups.
#include "orvane/desktop_main/coach_model.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/desktop_home.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/copilot_coach/ollama_provider.hpp"
#include "orvane/copilot_coach/routing.hpp"
#include "orvane/http/client.hpp"
#include "orvane/platform/user.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/summarize/ollama_adapter.hpp"

namespace orvane::desktop_main::commands {

namespace fs = std::filesystem;
namespace lm = copilot_coach::local_model;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds probe_time_limit = 2s;
constexpr std::uint64_t probe_body_limit = 10 * 1024 * 1024;
constexpr std::chrono::milliseconds start_wait = 30s;
constexpr std::chrono::milliseconds start_poll = 500ms;

const CoachSetupProgress installing{"installing", "Preparing private, on-device coaching…"};
const CoachSetupProgress starting{"starting", "Starting the on-device AI…"};
const CoachSetupProgress downloading{"downloading", "Downloading the small private model…"};
const CoachSetupProgress ready{"ready", "Coach is ready on this computer."};

bool installed_here(const std::vector<std::string>& installed, std::string_view wanted) {
  return lm::ollama_tag_installed(installed, wanted);
}

std::vector<fs::path> candidates(std::string_view name, std::initializer_list<std::string_view> home_dirs,
                                 std::initializer_list<std::string_view> system_dirs) {
  std::vector<fs::path> out;
  if (auto on_path = lm::find_on_path(name)) out.push_back(*on_path);
  if (const auto home = user_home())
    for (std::string_view dir : home_dirs) out.push_back(*home / dir / name);
  for (std::string_view dir : system_dirs) out.push_back(fs::path(dir) / name);
  return out;
}

std::string step_line(const fs::path& program, const std::vector<std::string>& arguments) {
  std::string line = program.string();
  for (const auto& a : arguments) line += " " + a;
  return line;
}

}  // namespace

const json::Record<CoachSetupProgress>& CoachSetupProgress::json_record() {
  using P = CoachSetupProgress;
  static const json::Record<P> r{"CoachSetupProgress",
                                 {json::required("state", &P::state), json::required("message", &P::message)}};
  return r;
}

std::string wanted_coach_model(const config::CopilotConfig& copilot) {
  const std::string_view model = base::text::trim_white_space(copilot.fast_model);
  return model.empty() ? "llama3.2" : std::string(model);
}

std::expected<std::vector<std::string>, CoachSetupError> probe_local_model_server(std::string_view base) {
  using Kind = summarize::ollama::TagsProbeError::Kind;
  auto names = summarize::ollama::probe_tags(base, probe_time_limit, probe_body_limit);
  if (names) return std::move(*names);
  spdlog::debug("local model server probe failed: {}", names.error().detail);
  switch (names.error().kind) {
    case Kind::Unreachable: return std::unexpected(CoachSetupError::ServerNotRunning{});
    case Kind::Status: return std::unexpected(CoachSetupError::ServerNotReady{});
    case Kind::Unreadable: break;
  }
  return std::unexpected(CoachSetupError::UnreadableAnswer{});
}

std::string coach_server_url(const config::Config& config) {
  // An address left at its default moves with `OLLAMA_HOST`, as the command line's does.
  const std::string_view saved = base::text::trim_white_space(config.summarization.ollama_url);
  if (saved.empty() || saved == config::SummarizationConfig{}.ollama_url) return lm::ollama_base_url();
  return lm::ollama_base_url(saved);
}

CoachModelReadiness coach_model_readiness(const config::Config& config) {
  const std::string wanted = wanted_coach_model(config.copilot);
  // The platform's own on-device model does not exist here: the local server is the one
  // candidate, and only "ollama" is a preference.
  std::optional<std::string> preference;
  if (base::text::trim_white_space(config.copilot.fast_provider) == "ollama") preference = "ollama";
  const std::string base = coach_server_url(config);
  const std::uint64_t budget = std::max<std::uint64_t>(config.copilot.target_latency_ms, 250);
  std::vector<std::shared_ptr<const copilot_coach::CopilotModel>> models{
      std::make_shared<copilot_coach::OllamaCopilotModel>(base, wanted, std::chrono::milliseconds(budget))};
  const copilot_coach::RoutingPolicy policy{.min_context_tokens = 4096,
                                            .target_latency_ms = config.copilot.target_latency_ms,
                                            .allow_cloud = false};
  auto route = copilot_coach::route_fast_model(models, preference, policy);
  if (!route) return {true, "ollama", wanted};
  if (route->model->provider_id() != "ollama") return {false, route->model->provider_id(), route->model->model_name()};
  auto installed = probe_local_model_server(base);
  return {!installed || !installed_here(*installed, wanted), "ollama", wanted};
}

bool executable_file(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<fs::path> user_home() { return base::choose_home(std::getenv("HOME"), platform::account_home_dir); }

std::optional<fs::path> find_coach_tool(std::string_view name) {
  for (const fs::path& candidate : candidates(name, {".local/bin"}, {"/usr/local/bin", "/usr/bin"}))
    if (executable_file(candidate)) return candidate;
  return std::nullopt;
}

std::variant<fs::path, std::vector<fs::path>> assistant_cli_search_path(std::string_view name) {
  std::vector<fs::path> all;
  if (name.starts_with('/')) all.emplace_back(name);
  for (fs::path& c : candidates(name, {".cargo/bin", ".local/bin", ".opencode/bin", ".npm-global/bin"},
                                {"/usr/local/bin", "/usr/bin", "/bin"}))
    all.push_back(std::move(c));
  std::vector<fs::path> unusable;
  for (const fs::path& candidate : all) {
    if (executable_file(candidate)) return candidate;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec)) &&
        std::find(unusable.begin(), unusable.end(), candidate) == unusable.end())
      unusable.push_back(candidate);
  }
  return unusable;
}

std::expected<void, CoachSetupError> run_coach_setup_step(const fs::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const std::string& failure_text, std::chrono::seconds budget) {
  spdlog::info("running desktop Coach setup step: {}", step_line(program, arguments));
  storage::bounded_child::BoundedCommand command(program.string());
  command.args(arguments);
  auto ran = std::move(command).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{256 * 1024},
                                    {.stderr_tail_bytes = 16 * 1024, .wall_clock = budget}, false);
  if (!ran) {
    spdlog::warn("desktop Coach setup step could not start: {}: {}", step_line(program, arguments), ran.error().text());
    return std::unexpected(CoachSetupError::StepFailed{failure_text});
  }
  if (ran->timed_out || ran->exit_code() != 0) {
    spdlog::warn("desktop Coach setup step failed: {} status={}{} stdout={} stderr={}", step_line(program, arguments),
                 ran->status, ran->timed_out ? " (out of time)" : "", base::text::to_valid_utf8(ran->stdout_bytes),
                 base::text::to_valid_utf8(ran->stderr_bytes));
    return std::unexpected(CoachSetupError::StepFailed{failure_text});
  }
  return {};
}

std::expected<nlohmann::json, CoachSetupError> setup_coach_model(const CoachSetupServices& services) {
  const auto emit = [&](const CoachSetupProgress& p) {
    if (services.emit) services.emit(p);
  };
  const auto answer = [&]() -> nlohmann::json { return services.coach_settings ? services.coach_settings() : nlohmann::json::object(); };
  const desktop_state::Settings& settings = *services.settings;
  if (!coach_model_readiness(settings.load()).setup_needed) {
    emit(ready);
    return answer();
  }
  emit(installing);
  const auto ollama = find_coach_tool("ollama");
  if (!ollama)
    return std::unexpected(CoachSetupError::NoServerApp{});

  const std::string base = coach_server_url(settings.load());
  auto installed = probe_local_model_server(base);
  if (!installed) {
    emit(starting);
    auto start = services.start_server;
    if (!start)
      start = [](const fs::path& program) {
        return lm::start_local_model_server(program, lm::find_on_path("systemctl").has_value());
      };
    if (auto started = start(*ollama); !started) {
      spdlog::warn("desktop Coach could not start the local model server: {}", started.error().text());
      return std::unexpected(CoachSetupError::ServerNotStarted{});
    }
    const auto deadline = services.clock.now() + start_wait;
    for (;;) {
      installed = probe_local_model_server(base);
      if (installed) break;
      if (services.clock.now() >= deadline)
        return std::unexpected(CoachSetupError::ServerStartTimedOut{});
      services.clock.sleep(start_poll);
    }
  }

  const std::string model = wanted_coach_model(settings.load().copilot);
  emit(downloading);
  if (auto pulled = lm::pull_coach_model(base, model, *installed, services.clock, {}); !pulled) {
    spdlog::warn("desktop Coach model download failed: {}", pulled.error().text());
    return std::unexpected(CoachSetupError::ModelNotPulled{});
  }
  const summarize::ollama::OllamaAdapter adapter{base, model, std::chrono::milliseconds(120'000)};
  if (auto warmed = adapter.prewarm(); !warmed) {
    spdlog::warn("desktop Coach prewarm failed after setup");
    return std::unexpected(CoachSetupError::NotWarmed{});
  }
  // Strictly: a malformed settings file is not replaced by the defaults plus this choice.
  auto config = settings.load_strict();
  if (!config) return std::unexpected(CoachSetupError::ChoiceNotSaved{});
  config->copilot.fast_provider = "auto-local";
  if (!config->save_to(settings.path())) return std::unexpected(CoachSetupError::ChoiceNotSaved{});
  copilot::CopilotSessionStatus status = copilot_coach::control::read_session_status();
  status.setup_needed.reset();
  status.health.last_error.reset();
  status.updated_ts = base::timefmt::to_utc(base::timefmt::Clock::now());
  if (!copilot_coach::control::write_session_status(status))
    return std::unexpected(CoachSetupError::StatusNotRefreshed{});
  emit(ready);
  return answer();
}

}  // namespace orvane::desktop_main::commands
