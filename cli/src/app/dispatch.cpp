#include "app/dispatch.hpp"

#include <array>
#include <variant>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "commands/extend.hpp"
#include "commands/inspect.hpp"
#include "commands/parakeet.hpp"
#include "commands/setup.hpp"

namespace orvane::cli {

namespace {

constexpr std::array<std::string_view, 7> handled = {"setup",           "paths",           "logs",  "meetings-root",
                                                     "parakeet-helper", "parakeet-benchmark", "extend"};

}  // namespace

bool offered(std::string_view command) {
  for (auto name : handled)
    if (name == command) return true;
  return false;
}

std::string_view command_name(const Cli& cli) {
  return std::visit([](const auto& command) -> std::string_view { return command.cli_name; }, cli.command);
}

CliResult<> dispatch(const Cli& cli, Config& config) {
  const auto& command = cli.command;
  if (const auto* setup = std::get_if<Setup>(&command)) return run_setup(*setup);
  if (const auto* paths = std::get_if<Paths>(&command)) return cmd_paths(paths->json, config.output_dir);
  if (const auto* logs = std::get_if<Logs>(&command)) return cmd_logs(logs->errors, logs->lines);
  if (const auto* root = std::get_if<MeetingsRoot>(&command)) return cmd_meetings_root(root->json);
  if (std::holds_alternative<Extend>(command)) return cmd_extend();
  if (std::holds_alternative<ParakeetHelper>(command) || std::holds_alternative<ParakeetBenchmark>(command))
    return report_parakeet_unavailable();
  return std::unexpected(CliError(fmt::format("{} is not available in this build", command_name(cli))));
}

}  // namespace orvane::cli
