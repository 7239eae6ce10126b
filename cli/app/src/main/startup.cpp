#include "main/startup.hpp"

#include <unistd.h>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <ggml.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <variant>

#include "app/output.hpp"
#include "app/policy.hpp"
#include "app/progress_line.hpp"
#include "commands/coach_control.hpp"
#include "orvane/base/log_file_sink.hpp"
#include "orvane/base/text/controls.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/jobs_worker/context_store.hpp"
#include "orvane/graph/overlay_set.hpp"
#include "orvane/speakers/speaker_confirmations.hpp"
#include "orvane/transcribe/whisper_pass.hpp"

namespace orvane::cli_app {

namespace {

// The two loggers the speech engine's messages arrive through.
constexpr std::array<const char*, 2> engine_loggers = {"whisper.cpp", "ggml"};

bool valid_level(std::string_view name) {
  constexpr std::array<std::string_view, 9> levels = {"trace", "debug", "info",     "warn", "warning",
                                                      "err",   "error", "critical", "off"};
  for (auto level : levels)
    if (name == level) return true;
  return false;
}

void ggml_log(ggml_log_level level, const char* text, void*) {
  if (text == nullptr) return;
  std::string_view line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return;
  auto logger = spdlog::get("ggml");
  if (!logger) return;
  const auto spd = level == GGML_LOG_LEVEL_ERROR ? spdlog::level::err
                   : level == GGML_LOG_LEVEL_WARN ? spdlog::level::warn
                   : level == GGML_LOG_LEVEL_INFO ? spdlog::level::info
                                                   : spdlog::level::debug;
  logger->log(spd, "{}", line);
}

// Standard error's diagnostic lines, each with its controls escaped, written around the
// progress line.
class ShownSink final : public spdlog::sinks::sink {
 public:
  explicit ShownSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {}
  void log(const spdlog::details::log_msg& msg) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    const std::string shown = base::text::escape_controls(payload);
    spdlog::details::log_msg escaped = msg;
    escaped.payload = spdlog::string_view_t(shown.data(), shown.size());
    around_progress([&] { inner_->log(escaped); });
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override { inner_->set_formatter(std::move(formatter)); }

 private:
  std::shared_ptr<spdlog::sinks::sink> inner_;
};

}  // namespace

std::shared_ptr<spdlog::sinks::sink> shown_on_stderr(std::shared_ptr<spdlog::sinks::sink> inner) {
  return std::make_shared<ShownSink>(std::move(inner));
}

std::optional<std::string> take_env(const char* name) {
  std::optional<std::string> value;
  if (const char* raw = std::getenv(name)) value = raw;
  ::unsetenv(name);
  return value;
}

bool valid_log_filter(std::string_view filter) {
  if (filter.empty()) return false;
  while (true) {
    const auto comma = filter.find(',');
    std::string_view item = filter.substr(0, comma);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos) {
      if (eq == 0) return false;
      item = item.substr(eq + 1);
    }
    if (!valid_level(item)) return false;
    if (comma == std::string_view::npos) return true;
    filter.remove_prefix(comma + 1);
  }
}

void install_logging(bool verbose) {
  auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  console->set_color_mode(shows_colour(STDERR_FILENO) ? spdlog::color_mode::always : spdlog::color_mode::never);
  const char* filter = std::getenv("SPDLOG_LEVEL");
  const bool asked = verbose || (filter && valid_log_filter(filter));
  // What the user must see (a warning, an error) stays on standard error; the step
  // lines of ordinary work go to the step log only, unless asked for.
  auto shown = shown_on_stderr(console);
  shown->set_level(asked ? spdlog::level::trace : spdlog::level::warn);
  // A person at a terminal reads one plain line per warning; the time, the logger and
  // the rest stay in the step log (and on a pipe, where a log reader wants them).
  if (::isatty(STDERR_FILENO) == 1) shown->set_pattern("%^%l%$: %v");
  auto kept = base::logging::step_log_sink();
  kept->set_level(spdlog::level::info);
  const std::array<spdlog::sink_ptr, 2> sinks = {shown, kept};
  auto logger = std::make_shared<spdlog::logger>("pellum", sinks.begin(), sinks.end());
  spdlog::set_default_logger(logger);
  for (const char* name : engine_loggers) {
    if (spdlog::get(name)) continue;
    spdlog::register_logger(std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end()));
  }
  if (filter && valid_log_filter(filter)) {
    spdlog::cfg::helpers::load_levels(filter);
  } else {
    logger->set_level(verbose ? spdlog::level::debug : spdlog::level::info);
    for (const char* name : engine_loggers) spdlog::get(name)->set_level(spdlog::level::warn);
  }
  transcribe::route_whisper_logs();
  ggml_log_set(&ggml_log, nullptr);
}

void register_speaker_confirmations() {
  speakers::overlays::register_confirmation_loader(graph::overlays::stored_confirmations);
}

void narrow_data_dir_at_start() {
  if (auto narrowed = base::narrow_data_dir(); !narrowed)
    spdlog::warn("the data directory could not be made private path={} error={}", base::data_dir().string(),
                 narrowed.error().text());
}

void register_context_store() { jobs_worker::register_context_store(); }

std::optional<knowledge::AgentTrustReadiness> agent_readiness_for(const cli_tree::Cli& cli) {
  bool checked = std::holds_alternative<cli_tree::AgentReadiness>(cli.command);
  // Computed for exactly the coach subcommands the gate checks.
  if (const auto* coach = std::get_if<cli_tree::Copilot>(&cli.command)) checked = copilot_gated(coach->command);
  if (!checked) return std::nullopt;
  return knowledge::revalidate_agent_trust_readiness_from_strict_config();
}

namespace {

// `schema` describes the note format itself, whatever the settings say.
constexpr std::array<std::string_view, 6> defaults_only = {"policy-audit", "knowledge-status", "agent-readiness",
                                                           "meetings-root", "qmd", "schema"};

bool takes_defaults(std::string_view command) { return std::ranges::find(defaults_only, command) != defaults_only.end(); }

}  // namespace

bool settles_library_first(std::string_view command) { return !takes_defaults(command) && command != "delete"; }

CliResult<config::Config> load_config_for(std::string_view command) {
  if (takes_defaults(command)) return config::Config::default_config();
  if (!restricted_policy_allows()) return load_config_strictly();
  config::Config config = config::Config::load_from(config::Config::config_path());
  if (auto usable = path_settings_usable(config); !usable) return std::unexpected(std::move(usable.error()));
  return config;
}

}  // namespace orvane::cli_app
