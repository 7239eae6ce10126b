#include "commands/console.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/process_queue.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot_coach/local_model_server.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/summarize/ollama_adapter.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds tags_time_limit{2000};
// A version text longer than this is no answer a probe expects.
constexpr std::uint64_t version_output_budget = 64 * 1024;

using copilot_coach::local_model::find_on_path;

std::expected<std::string, std::string> proc_value(const fs::path& file, std::string_view key) {
  std::ifstream in(file);
  if (!in) return std::unexpected(fmt::format("could not read {}", file.string()));
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || base::text::trim(std::string_view(line).substr(0, colon)) != key) continue;
    return std::string(base::text::trim(std::string_view(line).substr(colon + 1)));
  }
  return std::unexpected(fmt::format("{} has no {}", file.string(), key));
}

// MemTotal is in kibibytes; the setting is in bytes.
std::expected<std::string, std::string> memory_bytes(std::string_view name) {
  auto total = proc_value("/proc/meminfo", "MemTotal");
  if (!total) return std::unexpected(fmt::format("sysctl {} failed", name));
  std::uint64_t kib = 0;
  const auto digits = base::text::trim(std::string_view(*total).substr(0, total->find(' ')));
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), kib);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return std::unexpected(fmt::format("sysctl {} failed", name));
  return std::to_string(kib * 1024);
}

}  // namespace

std::vector<std::string> prompt_list(std::string_view label, const LineReader& read_line) {
  std::vector<std::string> lines;
  for (;;) {
    err(fmt::format("{} (blank when done): ", label));
    std::fflush(stdout);
    auto line = read_line();
    if (!line) break;
    std::string kept(base::text::trim_raw(*line));
    if (kept.empty()) break;
    lines.push_back(std::move(kept));
  }
  return lines;
}

CliResult<std::vector<std::string>> ollama_list_tags(std::string_view base) {
  auto names = summarize::ollama::list_tags(base, tags_time_limit);
  if (!names) return std::unexpected(CliError(names.error().display()));
  return std::move(*names);
}

bool program_runs(std::string_view program, std::chrono::milliseconds time_limit) {
  storage::bounded_child::BoundedCommand command{std::string(program)};
  command.arg("--version");
  // No input, and the output read only to be dropped: the answer is the exit status.
  auto ran = std::move(command).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{version_output_budget},
                                    {.stderr_tail_bytes = 0, .wall_clock = time_limit}, false);
  return ran && !ran->timed_out && ran->exit_code() == 0;
}

CliResult<> start_ollama(bool ollama_available, bool service_manager_available) {
  auto started = copilot_coach::local_model::start_local_model_server(
      find_on_path("ollama"), ollama_available && service_manager_available);
  if (!started) {
    spdlog::error("Coach could not start Ollama directly: {}", started.error().text());
    return std::unexpected(CliError(
        "Coach could not start its private AI. Start Ollama once (`ollama serve`), then run `pellum coach setup` "
        "again"));
  }
  return {};
}

CliResult<std::string> sysctl_value(std::string_view name) {
  if (name == "hw.memsize") {
    auto bytes = memory_bytes(name);
    if (!bytes) return std::unexpected(CliError(std::move(bytes.error())));
    return std::move(*bytes);
  }
  if (name == "machdep.cpu.brand_string") {
    auto model = proc_value("/proc/cpuinfo", "model name");
    if (!model) return std::unexpected(CliError(fmt::format("sysctl {} failed", name)));
    return std::move(*model);
  }
  return std::unexpected(CliError(fmt::format("sysctl {} failed", name)));
}

CliResult<> save_coach_model(config::Config& config, std::string_view name) {
  config.copilot.fast_model = std::string(name);
  const fs::path path = config::Config::config_path();
  // Only this key's line changes: the rest of the file stays as the user wrote it.
  if (auto saved = config::Config::upsert_string_setting_at(path, "copilot", "fast_model", name); !saved)
    return std::unexpected(CliError(
        fmt::format("Coach selected {}, but could not save it to {}: {}", name, path.string(), saved.error().text())));
  return {};
}

}  // namespace orvane::cli_app
