#include "commands/coach_setup.hpp"

#include <memory>
#include <vector>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/console.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/config/copilot_models.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/copilot_coach/model.hpp"
#include "orvane/copilot_coach/ollama_provider.hpp"
#include "orvane/copilot_coach/routing.hpp"

namespace orvane::cli_app {

namespace {

using std::chrono::milliseconds;
using Decision = config::CopilotModelDecision;

constexpr milliseconds start_poll{500};
constexpr milliseconds start_wait{30'000};

std::string missing_server_text() {
  return fmt::format(
      "Coach needs the free Ollama app for its private AI. Download it at {}, open it once, then run `pellum coach "
      "setup` again. Coach runs on this computer, and nothing leaves your machine.",
      ollama_download_page);
}

// The memory figure as an unsigned decimal with an optional "+", as integer parsing
// reports its failures.
CliResult<std::uint64_t> parse_bytes(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::unexpected(CliError("cannot parse integer from empty string"));
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(CliError("invalid digit found in string"));
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value))
      return std::unexpected(CliError("number too large to fit in target type"));
  }
  return value;
}

struct Hardware {
  std::uint64_t memory_gb = 0;
  bool apple_silicon = false;
};

CliResult<Hardware> read_hardware(const CoachSetupMachine& machine) {
  auto memory = machine.sysctl("hw.memsize");
  if (!memory) return std::unexpected(std::move(memory.error()));
  auto bytes = parse_bytes(base::text::trim_raw(*memory));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (*bytes == 0) return std::unexpected(CliError("Coach could not determine this computer's memory."));
  constexpr std::uint64_t gib = std::uint64_t{1} << 30;
  Hardware hardware;
  hardware.memory_gb = *bytes / gib + (*bytes % gib != 0 ? 1 : 0);
  auto cpu = machine.sysctl("machdep.cpu.brand_string");
  if (!cpu) return std::unexpected(std::move(cpu.error()));
  const std::string_view brand = base::text::trim_raw(*cpu);
  hardware.apple_silicon = brand.size() >= 7 && brand.starts_with("Apple M");
  err(fmt::format("Found {} GB of memory{}.\n", hardware.memory_gb, hardware.apple_silicon ? " and Apple silicon" : ""));
  return hardware;
}

// Starts the server on this computer and waits for it to list its models.
CliResult<std::vector<std::string>> start_and_list(std::string_view base, const CoachSetupMachine& machine) {
  if (!machine.program_runs("ollama")) return std::unexpected(CliError(missing_server_text()));
  err("Starting Coach's private AI...\n");
  if (auto started = machine.start_server(); !started) return std::unexpected(std::move(started.error()));
  const auto deadline = machine.clock.now() + start_wait;
  for (;;) {
    if (auto listed = ollama_list_tags(base)) return std::move(*listed);
    if (machine.clock.now() >= deadline)
      return std::unexpected(CliError(fmt::format(
          "Coach's private AI did not start. Open Ollama once, then run `pellum coach setup` again. If Ollama is not "
          "installed, download it at {}",
          ollama_download_page)));
    machine.clock.sleep(start_poll);
  }
}

// The configured model when it is the user's own choice: not blank, not the old
// default, not one of the reviewed tiers (those are decided again).
std::optional<std::string> custom_model(std::string_view configured) {
  const std::string_view model = base::text::trim_raw(configured);
  if (model.empty() || base::text::equals_ignore_ascii_case(model, "llama3.2") ||
      base::text::equals_ignore_ascii_case(model, "llama3.2:latest") || config::copilot_manifest_contains(model))
    return std::nullopt;
  return std::string(model);
}

// The model chosen, and the provider when this run changed it: each key is written in
// place, so the rest of the settings file stays as the user wrote it.
CliResult<> save_choice(config::Config& config, std::string_view model, bool provider_changed) {
  if (provider_changed) {
    const std::filesystem::path path = config::Config::config_path();
    if (auto saved = config::Config::upsert_string_setting_at(path, "copilot", "fast_provider",
                                                              config.copilot.fast_provider);
        !saved)
      return std::unexpected(CliError(fmt::format("Coach selected {}, but could not save it to {}: {}", model,
                                                  path.string(), saved.error().text())));
  }
  return save_coach_model(config, model);
}

CliResult<> keep_model(const std::string& tag, std::string_view base, std::vector<std::string>& installed,
                       config::Config& config, const CoachSetupMachine& machine, bool provider_changed) {
  err(fmt::format("Keeping your chosen Coach model, {}.\n", tag));
  if (auto pulled = pull_coach_model(base, tag, installed, machine.clock); !pulled) return pulled;
  auto probe = probe_coach_model(base, tag, config.copilot.target_latency_ms);
  if (!probe) return std::unexpected(std::move(probe.error()));
  if (!probe->met_target)
    err(fmt::format("Your chosen model is ready, though its test took {} ms (first response {} ms).\n",
                    probe->complete_ms, probe->first_response_ms));
  if (auto saved = save_choice(config, tag, provider_changed); !saved) return saved;
  return finish_coach_setup(config.copilot, base);
}

}  // namespace

CoachSetupMachine CoachSetupMachine::real() {
  return {[](std::string_view name) { return sysctl_value(name); },
          [](std::string_view program) { return cli_app::program_runs(program); },
          [] { return start_ollama(cli_app::program_runs("ollama"), cli_app::program_runs("systemctl")); }, SetupClock::real()};
}

CliResult<> cmd_copilot_setup(const CoachSetupOptions& options, config::Config& config,
                              const CoachSetupMachine& machine) {
  const std::string base = ollama_base_url();
  std::optional<std::string> forced;
  if (options.model) {
    const std::string_view trimmed = base::text::trim_raw(*options.model);
    if (trimmed.empty()) return std::unexpected(CliError("Choose a model tag after `--model`."));
    forced = std::string(trimmed);
  }
  const bool local = ollama_is_local(base);
  // A server on another computer sees what Coach reads: name it instead of promising
  // that nothing leaves this one.
  if (local)
    err("Checking Coach's private AI on this computer...\n");
  else
    err(fmt::format("Checking Coach's AI on the model server at {}...\n", base));
  auto listed = ollama_list_tags(base);

  const std::string_view provider = base::text::trim_raw(config.copilot.fast_provider);
  const bool local_setup = provider.empty() || provider == "auto-local" || provider == "ollama" || forced ||
                           options.retune;
  if (!local_setup) return finish_coach_setup(config.copilot, base);

  std::vector<std::string> installed;
  if (listed) {
    installed = std::move(*listed);
  } else {
    spdlog::debug("Coach could not reach the Ollama API (error: {}, base_url: {})", listed.error().message(), base);
    // Starting a server here cannot answer for one on another computer.
    if (!local)
      return std::unexpected(CliError(fmt::format(
          "Coach could not reach the model server at {}. Start Ollama there, then run `pellum coach setup` again",
          base)));
    auto started = start_and_list(base, machine);
    if (!started) return std::unexpected(std::move(started.error()));
    installed = std::move(*started);
  }

  const bool provider_changed = (forced || options.retune) && config.copilot.fast_provider != "ollama";
  if (provider_changed) config.copilot.fast_provider = "ollama";
  std::optional<std::string> requested = forced;
  if (!forced && !options.retune) requested = custom_model(config.copilot.fast_model);

  Hardware hardware;
  if (!requested) {
    auto read = read_hardware(machine);
    if (!read) return std::unexpected(std::move(read.error()));
    hardware = *read;
  }

  std::vector<config::CopilotModelAttempt> tried;
  for (;;) {
    const Decision decision = config::decide_copilot_model(requested ? 0 : hardware.memory_gb,
                                                           hardware.apple_silicon, requested, tried);
    if (const auto* keep = std::get_if<Decision::KeepExplicit>(&decision.value))
      return keep_model(keep->model, base, installed, config, machine, provider_changed);
    if (const auto* selected = std::get_if<Decision::TierSelected>(&decision.value)) {
      if (auto saved = save_choice(config, selected->model, provider_changed); !saved) return saved;
      err(fmt::format("Coach selected the {} model for this computer.\n", selected->model));
      return finish_coach_setup(config.copilot, base);
    }
    if (std::holds_alternative<Decision::NoTierMet>(decision.value))
      return std::unexpected(CliError(
          "None of the reviewed Coach models met the response-time target on this computer. Use `pellum coach setup "
          "--model <tag>` to keep a model you choose."));
    const auto& candidate = std::get<Decision::TryTier>(decision.value);
    err(fmt::format("Your computer can run a stronger private AI. Setting up the {} model (~{} GB download)\u2026\n",
                    candidate.tier, candidate.download_gb));
    if (auto pulled = pull_coach_model(base, candidate.model, installed, machine.clock); !pulled) return pulled;
    err(fmt::format("Checking how quickly {} can coach...\n", candidate.model));
    auto probe = probe_coach_model(base, candidate.model, config.copilot.target_latency_ms);
    if (!probe) {
      spdlog::debug("Coach manifest model probe failed (error: {}, model_tag: {})", probe.error().message(),
                    candidate.model);
      err("That model could not complete Coach's response test. Trying a smaller one...\n");
      tried.push_back({candidate.model, false});
      continue;
    }
    err(fmt::format("  First response: {} ms; complete nudge: {} ms.\n", probe->first_response_ms, probe->complete_ms));
    tried.push_back({candidate.model, probe->met_target});
    if (!probe->met_target) err("That model was slower than Coach's target. Trying a smaller one...\n");
  }
}

CliResult<> finish_coach_setup(const config::CopilotConfig& settings, std::string_view base) {
  std::vector<std::shared_ptr<const copilot_coach::CopilotModel>> candidates{
      std::make_shared<copilot_coach::OllamaCopilotModel>(std::string(base), settings.fast_model,
                                                          std::chrono::seconds(120)),
      std::make_shared<copilot_coach::AppleFoundationCopilotModel>("apple-foundation-model"),
  };
  std::optional<std::string> preference(base::text::trim_raw(settings.fast_provider));
  if (preference->empty() || *preference == "auto-local") preference.reset();
  const copilot_coach::RoutingPolicy policy{.min_context_tokens = 4096,
                                            .target_latency_ms = settings.target_latency_ms,
                                            .allow_cloud = settings.allow_cloud};
  const std::string not_ready = "Coach's private AI is installed but not ready. Open Ollama, then run `pellum coach setup` again";
  auto route = copilot_coach::route_fast_model(candidates, preference, policy);
  if (!route) {
    spdlog::debug("Coach setup needs a local model (message: {}, probes: {})", route.error().message,
                  route.error().probes.size());
    if (preference && *preference != "ollama")
      return std::unexpected(CliError(
          "The AI selected in Coach settings is not available on this platform. Choose Private AI in Settings, then run "
          "`pellum coach setup` again"));
    return std::unexpected(CliError(not_ready));
  }
  spdlog::debug("Coach setup found a ready model (detail: {})", route->reason);
  if (route->model->provider_id() == "ollama" && !route->model->prewarm()) return std::unexpected(CliError(not_ready));

  copilot::CopilotSessionStatus status = copilot_coach::control::read_session_status();
  status.setup_needed.reset();
  status.health.last_error.reset();
  status.updated_ts = base::timefmt::to_utc(base::timefmt::Clock::now());
  if (auto written = copilot_coach::control::write_session_status(status); !written)
    return std::unexpected(CliError::from_io(written.error()));
  err("Coach is ready to use.\n");
  return {};
}

}  // namespace orvane::cli_app
